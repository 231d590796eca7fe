// What the rolling log keeps of a record: a key the record quotes (an
// error body that repeats it, a reply that was logged) masked, whichever
// log wrote it, and a record of megabytes cut to its beginning with a line
// saying how much was left out.
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include "core/common/held_secrets.h"
#include "core/common/text_utils.h"
#include "core/logging/log.h"
#include "support/temp_dir.h"

namespace zelo::logging {
namespace {

class LogMaskingTest : public test::TempProjectTest {
 protected:
  ~LogMaskingTest() override {
    shutdown_log();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("root", std::make_shared<spdlog::sinks::null_sink_mt>()));
  }
};

TEST_F(LogMaskingTest, TheFileKeepsRecordsMaskedAndBounded) {
  configure_root_log(project.path());
  common::HeldSecretShare held;
  held.publish({QStringLiteral("sk-log-key/42+x=Y")});

  spdlog::info("Provider said: {}", "Incorrect API key provided: sk-log-key\\/42\\u002bx=Y");
  get_logger("core.providers")->error("Refused: {}", "key=sk-log-key%2F42%2Bx%3DY");
  const std::string huge(200 * 1024, 'e');
  spdlog::error("AI provider chat error: {}", huge);
  root_handler()->flush();

  const QString text = QString::fromUtf8(project.read("logs/app.log"));
  EXPECT_FALSE(text.contains(QStringLiteral("sk-log-key"))) << text.left(2000).toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Provider said: Incorrect API key provided: *"))) << text.left(2000).toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(" - core.providers - ERROR - Refused: key=*"))) << text.left(2000).toStdString();
  const qsizetype at = text.indexOf(QStringLiteral("AI provider chat error: "));
  ASSERT_GE(at, 0);
  const QString record = text.mid(at);
  EXPECT_LT(record.size(), common::kErrorTextLimit + 200);
  EXPECT_TRUE(record.contains(QStringLiteral("more bytes of this text were left out]"))) << record.right(200).toStdString();
}

}  // namespace
}  // namespace zelo::logging
