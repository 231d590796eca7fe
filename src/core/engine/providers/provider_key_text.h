#pragma once
// Texts around provider keys: the cleaning of what the user pasted into a
// key field, the masking of a key that an answer echoes, and the one-line
// form of a provider's error for a chat line. Pure functions; any thread.
#include <QString>
#include <map>

namespace zelo::engine::providers {

// What a key dialog's field means: trimmed; one pair of matching double or
// single quotation marks around it dropped (and trimmed again); a leading
// "bearer " in any letter case dropped (and trimmed again). `"  "Bearer
// sk-x" "` gives "sk-x"; `""` gives an empty text; `"sk'` stays as it is.
QString clean_key_text(const QString& text);

// `text` with `secret` masked as common::SecretMask masks it (nothing
// changes for a blank secret).
QString mask_secret(const QString& text, const QString& secret);

// A failure text fit for one chat line: the tags of an HTML page dropped,
// every run of white space (line breaks included) made one blank, at most
// 300 characters (then "…").
QString one_line_error(const QString& text);

// The owners of the entries of a key removal's report (provider id ->
// reason) as a chat line names them: the providers' display names in the
// catalog's order, then any other id as it is; "remote_api_token" is "the
// account token". Joined with ", ".
QString key_owner_names(const std::map<QString, QString>& by_provider);

}  // namespace zelo::engine::providers
