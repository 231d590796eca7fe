#pragma once
// Replies written for the protocol tests.
#include <QString>

#include "support/qt_text.h"

namespace zelo::protocol::test {

using ::zelo::test::u;

// A WRITE_FILE call with its two parameters, as a model writes it.
inline QString write_call(const QString& path, const QString& content) {
  return "<call name=\"WRITE_FILE\"><parameter name=\"file_path\">" + path +
         "</parameter>\n<parameter name=\"content\">" + content + "</parameter>\n</call>";
}

}  // namespace zelo::protocol::test
