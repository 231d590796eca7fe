// Lints one Python file with ruff's WebAssembly build and prints the
// findings as `ruff check --output-format json` prints them: a JSON array of
// {code, message, location, end_location, filename, fix}. Syntax errors
// carry no code and a message starting "SyntaxError: ", as the command line
// tool writes them. The command line tool's default rules (E4, E7, E9, F),
// in file order; no project configuration is read.
//
// Arguments: the folder of the @astral-sh/ruff-wasm-nodejs package (loaded
// by its absolute path, so nothing in the working folder can stand in for
// it) and the file to lint. Exit status 1 when there are findings, as ruff's.
"use strict";
const fs = require("fs");
const [moduleDir, file] = process.argv.slice(1);
const ruff = require(require("path").join(moduleDir, "ruff_wasm.js"));
const source = fs.readFileSync(file, "utf8");
const settings = { lint: { select: ["E4", "E7", "E9", "F"] } };
const workspace = new ruff.Workspace(settings, ruff.PositionEncoding.Utf16);
const byPlace = (a, b) =>
  a.start_location.row - b.start_location.row || a.start_location.column - b.start_location.column;
const found = workspace.check(source).sort(byPlace).map((d) => {
  const syntax = d.code === null || d.code === "invalid-syntax";
  return {
    code: syntax ? null : d.code,
    message: syntax ? "SyntaxError: " + d.message : d.message,
    location: d.start_location,
    end_location: d.end_location,
    filename: file,
    fix: d.fix,
  };
});
process.stdout.write(JSON.stringify(found, null, 2) + "\n");
process.exitCode = found.length > 0 ? 1 : 0;
