#pragma once
// The system's iconv as the judge of bytes in an encoding: what it writes
// for some bytes converted from one encoding to another (iconv's names:
// "WINDOWS-1254", "UTF-16LE", ...). A test fails when iconv does, as it
// does for bytes that are not text in the source encoding.
#include <QByteArray>
#include <QString>

namespace zelo::test {

QByteArray iconv(const char* from, const char* to, const QByteArray& input);
// `text` written in an encoding; bytes in an encoding read as text.
QByteArray iconv_from_utf8(const char* to, const QString& text);
QString iconv_to_utf8(const char* from, const QByteArray& bytes);

}  // namespace zelo::test
