#pragma once
// The openings of the system's own follow-up prompts. The follow-up prompts
// that the turn engine and the completion logic send begin with one of these
// openings (or equal one of the exact prompts), and the classifier
// recognises them by exactly these texts: build every such prompt from the
// constants here, never from a copy of the words.
//
// Texts are UTF-8; compare case-sensitively from the first character.
#include <array>
#include <string_view>

namespace zelo::spec {

inline constexpr std::string_view FOLLOWUP_PROCEED_NEXT_TASK = "Proceed to the next task.";
inline constexpr std::string_view FOLLOWUP_PROCEED_NEXT_TASK_TR = "Sıradaki göreve geç.";
inline constexpr std::string_view FOLLOWUP_BLOCKED_REQUIRED_FILE_RETRY = "Blocked required file retry.";
inline constexpr std::string_view FOLLOWUP_VALIDATION_BLOCKERS_REMAIN = "Validation blockers remain.";
inline constexpr std::string_view FOLLOWUP_VALIDATION_REPAIR_REQUIRES = "Validation repair requires";
inline constexpr std::string_view FOLLOWUP_VALIDATION_REPAIR_NEEDS = "Validation repair needs";
inline constexpr std::string_view FOLLOWUP_VALIDATION_REPAIR_MODE = "Validation repair mode";
inline constexpr std::string_view FOLLOWUP_VALIDATION_REVIEW_UNRESOLVED = "Validation review found unresolved blockers.";
inline constexpr std::string_view FOLLOWUP_RESPONSE_CUT_OFF = "Your previous response was cut off";
inline constexpr std::string_view FOLLOWUP_TERMINAL_LOOP = "TERMINAL loop detected.";
inline constexpr std::string_view FOLLOWUP_TERMINAL_EXECUTED = "Terminal command executed. Continue.";
inline constexpr std::string_view FOLLOWUP_FILE_WRITE_SUCCEEDED_TR = "Dosya yazımı başarılı oldu";
inline constexpr std::string_view FOLLOWUP_FILE_READ_COMPLETED = "File read completed.";
inline constexpr std::string_view FOLLOWUP_FILE_NOT_FOUND_NAMED = "Error: File not found:";
inline constexpr std::string_view FOLLOWUP_CONTINUE = "Continue.";
inline constexpr std::string_view FOLLOWUP_VERIFICATION_FAILED = "⚠️ VERIFICATION FAILED:";
inline constexpr std::string_view FOLLOWUP_TERMINAL_BLOCKED_ANALYZE = "Terminal blocked by analyze intent.";

// A prompt that begins with one of these is a system follow-up.
inline constexpr std::array<std::string_view, 17> SYSTEM_FOLLOWUP_PREFIXES = {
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
    FOLLOWUP_FILE_NOT_FOUND_NAMED,
    FOLLOWUP_CONTINUE,
    FOLLOWUP_VERIFICATION_FAILED,
    FOLLOWUP_TERMINAL_BLOCKED_ANALYZE,
};

// Whole prompts that are system follow-ups only when the prompt equals them.
inline constexpr std::string_view FOLLOWUP_FILE_NOT_FOUND_TR = "Hata: Dosya bulunamadı.";
inline constexpr std::string_view FOLLOWUP_FILE_READ_CONTINUE_TR = "Dosyayı okudun, devam et.";
inline constexpr std::string_view FOLLOWUP_FILE_READ_CONTINUE = "File read. Continue.";
inline constexpr std::string_view FOLLOWUP_FILE_NOT_FOUND = "Error: File not found.";

inline constexpr std::array<std::string_view, 4> SYSTEM_FOLLOWUP_EXACT_PROMPTS = {
    FOLLOWUP_FILE_NOT_FOUND_TR,
    FOLLOWUP_FILE_READ_CONTINUE_TR,
    FOLLOWUP_FILE_READ_CONTINUE,
    FOLLOWUP_FILE_NOT_FOUND,
};

// Openings of the validation-repair follow-ups (a subset of the prefixes).
inline constexpr std::array<std::string_view, 5> VALIDATION_REPAIR_PREFIXES = {
    FOLLOWUP_VALIDATION_BLOCKERS_REMAIN,
    FOLLOWUP_VALIDATION_REPAIR_REQUIRES,
    FOLLOWUP_VALIDATION_REPAIR_NEEDS,
    FOLLOWUP_VALIDATION_REPAIR_MODE,
    FOLLOWUP_VALIDATION_REVIEW_UNRESOLVED,
};

inline constexpr std::string_view FOLLOWUP_TYPE_VALIDATION_REPAIR = "validation_repair";

}  // namespace zelo::spec
