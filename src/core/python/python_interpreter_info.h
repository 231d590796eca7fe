#pragma once
// One Python interpreter as the interpreter choice shows and saves it.
// (Kept apart from python_interpreters.h so that widget headers can use it.)
#include <QString>

namespace zelo::python {

struct PythonInterpreterInfo {
  QString path;     // absolute path of the executable
  QString name;     // the label shown
  QString version;  // "3.12.1", "Multiple" (the launcher), "Manual", or "Unknown"
  bool operator==(const PythonInterpreterInfo&) const = default;
};

struct VenvRequest;

}  // namespace zelo::python
