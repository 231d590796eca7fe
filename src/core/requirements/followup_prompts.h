#pragma once
// The openings of the system's own follow-up prompts. The follow-up prompts
// that the turn engine and the completion logic send begin with one of these
// openings (or equal one of the exact prompts), and the classifier
// recognises them by exactly these texts: build every such prompt from the
// constants here, never from a copy of the words.
//
// Compare case-sensitively from the first character.
#include <QStringView>
#include <array>

namespace zelo::requirements {

inline constexpr QStringView FOLLOWUP_PROCEED_NEXT_TASK = u"Proceed to the next task.";
inline constexpr QStringView FOLLOWUP_PROCEED_NEXT_TASK_TR = u"Sıradaki göreve geç.";
inline constexpr QStringView FOLLOWUP_BLOCKED_REQUIRED_FILE_RETRY = u"Blocked required file retry.";
inline constexpr QStringView FOLLOWUP_VALIDATION_BLOCKERS_REMAIN = u"Validation blockers remain.";
inline constexpr QStringView FOLLOWUP_VALIDATION_REPAIR_REQUIRES = u"Validation repair requires";
inline constexpr QStringView FOLLOWUP_VALIDATION_REPAIR_NEEDS = u"Validation repair needs";
inline constexpr QStringView FOLLOWUP_VALIDATION_REPAIR_MODE = u"Validation repair mode";
inline constexpr QStringView FOLLOWUP_VALIDATION_REVIEW_UNRESOLVED = u"Validation review found unresolved blockers.";
inline constexpr QStringView FOLLOWUP_RESPONSE_CUT_OFF = u"Your previous response was cut off";
inline constexpr QStringView FOLLOWUP_TERMINAL_LOOP = u"TERMINAL loop detected.";
inline constexpr QStringView FOLLOWUP_TERMINAL_EXECUTED = u"Terminal command executed. Continue.";
inline constexpr QStringView FOLLOWUP_FILE_WRITE_SUCCEEDED_TR = u"Dosya yazımı başarılı oldu";
inline constexpr QStringView FOLLOWUP_FILE_READ_COMPLETED = u"File read completed.";
// After a re-read of lines already shown: a system follow-up like the others,
// so a Stop ends it, it counts towards the follow-up limit and its prompt
// joins the history the model is sent.
inline constexpr QStringView FOLLOWUP_REPEATED_FILE_READ = u"Repeated file already read.";
inline constexpr QStringView FOLLOWUP_FILE_NOT_FOUND_NAMED = u"Error: File not found:";
inline constexpr QStringView FOLLOWUP_CONTINUE = u"Continue.";
inline constexpr QStringView FOLLOWUP_VERIFICATION_FAILED = u"⚠️ VERIFICATION FAILED:";
inline constexpr QStringView FOLLOWUP_TERMINAL_BLOCKED_ANALYZE = u"Terminal blocked by analyze intent.";

// A prompt that begins with one of these is a system follow-up.
inline constexpr std::array<QStringView, 18> SYSTEM_FOLLOWUP_PREFIXES = {
    FOLLOWUP_PROCEED_NEXT_TASK,
    FOLLOWUP_PROCEED_NEXT_TASK_TR,
    FOLLOWUP_BLOCKED_REQUIRED_FILE_RETRY,
    FOLLOWUP_VALIDATION_BLOCKERS_REMAIN,
    FOLLOWUP_VALIDATION_REPAIR_REQUIRES,
    FOLLOWUP_VALIDATION_REPAIR_NEEDS,
    FOLLOWUP_VALIDATION_REPAIR_MODE,
    FOLLOWUP_VALIDATION_REVIEW_UNRESOLVED,
    FOLLOWUP_RESPONSE_CUT_OFF,
    FOLLOWUP_TERMINAL_LOOP,
    FOLLOWUP_TERMINAL_EXECUTED,
    FOLLOWUP_FILE_WRITE_SUCCEEDED_TR,
    FOLLOWUP_FILE_READ_COMPLETED,
    FOLLOWUP_REPEATED_FILE_READ,
    FOLLOWUP_FILE_NOT_FOUND_NAMED,
    FOLLOWUP_CONTINUE,
    FOLLOWUP_VERIFICATION_FAILED,
    FOLLOWUP_TERMINAL_BLOCKED_ANALYZE,
};

// Whole prompts that are system follow-ups only when the prompt equals them.
inline constexpr QStringView FOLLOWUP_FILE_NOT_FOUND_TR = u"Hata: Dosya bulunamadı.";
inline constexpr QStringView FOLLOWUP_FILE_READ_CONTINUE_TR = u"Dosyayı okudun, devam et.";
inline constexpr QStringView FOLLOWUP_FILE_READ_CONTINUE = u"File read. Continue.";
inline constexpr QStringView FOLLOWUP_FILE_NOT_FOUND = u"Error: File not found.";

inline constexpr std::array<QStringView, 4> SYSTEM_FOLLOWUP_EXACT_PROMPTS = {
    FOLLOWUP_FILE_NOT_FOUND_TR,
    FOLLOWUP_FILE_READ_CONTINUE_TR,
    FOLLOWUP_FILE_READ_CONTINUE,
    FOLLOWUP_FILE_NOT_FOUND,
};

// Openings of the validation-repair follow-ups (a subset of the prefixes).
inline constexpr std::array<QStringView, 5> VALIDATION_REPAIR_PREFIXES = {
    FOLLOWUP_VALIDATION_BLOCKERS_REMAIN,
    FOLLOWUP_VALIDATION_REPAIR_REQUIRES,
    FOLLOWUP_VALIDATION_REPAIR_NEEDS,
    FOLLOWUP_VALIDATION_REPAIR_MODE,
    FOLLOWUP_VALIDATION_REVIEW_UNRESOLVED,
};

}  // namespace zelo::requirements
