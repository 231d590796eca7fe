#pragma once
// The code validator of the write preflight: made on first use, once, and
// kept for the life of its owner (the window's agent services).
//
// Threads: any; the first callers race on a once-flag, later calls only
// read. The validator itself is stateless apart from its Python parser.
#include <memory>
#include <mutex>

#include "core/analysis/code_validator.h"

namespace zelo::completion {

class WritePreflightValidatorSlot {
 public:
  // `python` parses Python source; nullptr uses the process-wide service.
  explicit WritePreflightValidatorSlot(analysis::PythonSyntaxService* python = nullptr) : _python(python) {}

  const analysis::CodeValidator& get_write_preflight_validator();

 private:
  analysis::PythonSyntaxService* _python;
  std::once_flag _once;
  std::unique_ptr<analysis::CodeValidator> _write_preflight_validator;
};

}  // namespace zelo::completion
