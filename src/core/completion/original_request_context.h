#pragma once
// What the follow-up prompts and the completion checks read of the user's
// request. Pure functions, any thread.
#include <QString>

namespace zelo::completion {

// The request asks for one HTML file built by filling its placeholders:
// its lower-cased text holds "html" and one of "tek html", "tek dosya",
// "single page", "single-page" or "single file".
bool _is_single_file_placeholder_request(const QString& request);

}  // namespace zelo::completion
