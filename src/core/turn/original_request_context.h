#pragma once
// The user's request as the follow-up prompts quote it, and the request
// tests that read its wording. Pure functions over the request text; the
// callers pass the text they hold (AgentState::original_user_request) and
// the prompt budget of their model.
//
// Lengths are counted in code points and a cut never splits a surrogate
// pair, so an emoji at the cut survives whole or not at all.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace zelo::turn {

// The length of the separator a cut request carries ("\n...\n").
inline constexpr int kRequestCutSeparatorLength = 5;

// The request trimmed; empty stays empty. The maximum is `max_chars` when
// it is above 0, else `budget_chars` (the "original_request" prompt
// budget). A request within the maximum comes back whole; a longer one as
// its first floor(max / 2) characters (trailing white space removed), a
// line "...", and its last (max - half - 5) characters (leading white space
// removed).
QString _get_original_request_context(const QString& original_user_request, int64_t max_chars,
                                      int64_t budget_chars);

// A request for a single HTML file: the lower-cased text contains "html"
// and one of "tek html", "tek dosya", "single page", "single-page",
// "single file".
bool _is_single_file_placeholder_request(const QString& original_user_request);

// Each task text trimmed, empty ones dropped, order kept.
QStringList _normalize_tasks_for_request(const QStringList& tasks);

}  // namespace zelo::turn
