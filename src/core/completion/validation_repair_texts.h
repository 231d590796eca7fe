/*
 * Supplies the wording of a repair as compile-time UTF-16 views, grouped by the step that shows
 * them. Some entries are whole sentences with numbered markers, others are labels or halves of a
 * sentence that a value is joined to, so leading and trailing spaces and colons are part of the
 * contract. The views point at string literals, which live as long as the program, and nothing
 * here allocates or owns text. The two rule lists are arrays whose element order is the reading
 * order.
 */
#pragma once
// The fixed texts of the validation repair: chat lines, stop reasons and the
// sections of the repair prompts. Tests quote them from here. The prompt
// openings themselves come from requirements/followup_prompts.h, so the
// follow-up classifier knows every repair prompt.
//
// Placeholders are %1, %2, … for QString::arg.
#include <QStringView>
#include <array>

namespace zelo::completion::repair_text {

// --- chat lines of the scheduler ---
inline constexpr QStringView kAttemptLimitWarning =
    u"⚠️ Validation blocker'ları 15 denemede temizlenemedi. Otomatik repair durduruldu.\n";
// %1 is the file the repair keeps returning to. Like the other chat lines of this group, the text
// carries its own line break, so one more would leave an empty line.
inline constexpr QStringView kComboLoopWarning =
    u"⚠️ Validation repair aynı blocker setiyle sürekli '%1' dosyasına dönüyor. Döngüyü önlemek için otomatik "
    u"followup durduruldu.\n";
// %1 is the number of blockers and %2 the text of the first one. The free text has the higher
// number, so when the values are filled in turn, a "%2" inside the blocker text cannot be taken
// for a marker.
inline constexpr QStringView kRepairModeLine = u"🔍 Validation repair mode: %1 blocker bulundu. İlk blocker: %2\n";
inline constexpr QStringView kRewriteScheduledLine = u"♻️ Validation single-file rewrite scheduled: %1\n";

// --- previews ---
inline constexpr QStringView kMissingFilePreview = u"%1: Required file is missing";
// Has no marker, so it can be shown as it stands when there is no file or finding to name.
inline constexpr QStringView kGenericPreview = u"Validation blocker var";

// --- payload guidance ---
inline constexpr QStringView kRewriteTargetGuidance =
    u"Önce yalnız '%1' dosyasındaki blocker'ları düzelt. Bu dosyada SEARCH_REPLACE döngüsü oluştu; bu tur başka "
    u"dosyaya geçme. Gerekirse yalnız bu blocker dosyasını tam WRITE_FILE ile baştan yaz.";
// First half of a sentence: the joined list of missing files goes between this and the tail. With
// a.html and b.html the two halves read "...tamamla: a.html, b.html. İLK hedef yalnız 'a.html'
// olsun."
inline constexpr QStringView kMissingFilesGuidanceHead = u"Önce eksik zorunlu dosyaları tamamla: ";
// Starts with the full stop that ends the list. %1 belongs to this half alone; filling it before
// the halves are joined keeps a marker-like file name in the list from being replaced.
inline constexpr QStringView kMissingFilesGuidanceTail =
    u". İLK hedef yalnız '%1' olsun. Bu dosyalar eksikken mevcut sayfalardaki secondary cleanup blocker'larına "
    u"atlama. Eksik dosya için READ_FILE değil WRITE_FILE kullan.";
// For a file that exists but still has blockers, hence the opposite advice to the tail above:
// there the file must be written, here the model must not go back to checking whether it exists.
inline constexpr QStringView kTargetGuidance =
    u"Önce '%1' dosyasındaki blocker'ları düzelt. Dosya yazılmış durumda ama blocker'lar temizlenmeden bu görev "
    u"tamamlanmış sayılmayacak. READ_FILE ile dosya var mı kontrolüne dönme; doğrudan gerekli düzeltmeyi yap.";
inline constexpr QStringView kPriorityBlockersHeader = u"Öncelikli blocker'lar:";

// --- target record suffixes ---
inline constexpr QStringView kBlockerRepairSuffix = u" blocker repair";
// The suffixes begin with a space so that they can be appended straight to a path: "index.html"
// becomes "index.html truncation repair".
inline constexpr QStringView kTruncationRepairSuffix = u" truncation repair";
inline constexpr QStringView kStructuralRepairSuffix = u" structural html repair";

// --- no-op stop reasons ---
inline constexpr QStringView kNoopRewriteDuplicate =
    u"Validation repair bu tur gerçek değişiklik üretmedi ve aynı blocker dosyası tekrar yazılmaya çalışıldı: %1. "
    u"Yalnız '%2' için tek temiz tam rewrite dene; başka dosyaya geçme.";
// Unlike the text above, which still asks for one clean rewrite of a single file, this one
// announces that the automatic follow-up has stopped. %1 takes the files that were written again.
inline constexpr QStringView kNoopDuplicates =
    u"Validation repair bu tur gerçek değişiklik üretmedi ve aynı dosyalar tekrar yazılmaya çalıştı: %1. Döngüyü "
    u"önlemek için otomatik followup durduruldu.";
// %1 takes the completion labels that were accepted without a change; the blockers remain, so this
// too announces a stop.
inline constexpr QStringView kNoopAcceptedOnly =
    u"Validation repair bu tur yalnız no-change completion etiketi üretti (%1) ama blocker'lar sürüyor. Döngüyü "
    u"önlemek için otomatik followup durduruldu.";

// --- verification repair ---
inline constexpr QStringView kVerificationFailedLine =
    u"⚠️ VERIFICATION FAILED: The test/verification command reported failures.";
// A label that ends in a space; the command follows on the same line.
inline constexpr QStringView kVerificationCommand = u"Command: ";
inline constexpr QStringView kVerificationRecentFiles = u"Recently modified files: ";
inline constexpr QStringView kVerificationAnalyze =
    u"Analyze the failures and fix the underlying issues. Focus on the files that were recently modified. After "
    u"fixing, the verification should pass.";
inline constexpr QStringView kVerificationNoCompletion = u"Do NOT request task completion until verification passes.";

// --- main repair prompt ---
inline constexpr QStringView kFilesAlreadyWritten =
    u"⚠️ FILES ALREADY WRITTEN (mevcut dosyaları düzelt, gereksiz yeniden yazma): ";
inline constexpr QStringView kOriginalRequestHeader = u"🎯 ORIGINAL USER REQUEST (follow this exactly):";
inline constexpr QStringView kWorkingSetHeader = u"REPAIR WORKING SET:";
// The list of files follows directly after the colon, and the next line forbids leaving that list.
inline constexpr QStringView kWorkingSetCluster = u"- Bu tur yalnız şu bounded cluster içinde çalış: ";
inline constexpr QStringView kWorkingSetNoDrift =
    u"- Bu working set dışındaki dosyalara dönme; eski/tamamlanmış dosyalarda drift yapma.";
inline constexpr QStringView kRepairFocusHeader = u"VALIDATION REPAIR FOCUS:";
inline constexpr QStringView kRepairFocusLine = u"Bu blocker'lar çözülmeden işi tamamlanmış kabul etme.";
// Carries its own "1." so that it reads as the only entry where a numbered blocker list would
// stand.
inline constexpr QStringView kReportUnavailable = u"1. Validation report unavailable";
inline constexpr QStringView kMissingFirstHeader = u"MISSING REQUIRED FILES FIRST:";
inline constexpr QStringView kMissingFirstList = u"- Eksik zorunlu dosyalar: ";
// %1 is one file, not the list of the line above: the model is held to a single new file at a
// time.
inline constexpr QStringView kMissingFirstCreate = u"- Önce yalnız [%1] dosyasını WRITE_FILE ile oluştur.";
inline constexpr QStringView kMissingFirstNoCleanup =
    u"- Eksik zorunlu dosyalar dururken mevcut sayfalardaki secondary cleanup blocker'larına atlama.";
inline constexpr QStringView kMissingFirstKeepShared =
    u"- Oluşturacağın yeni dosyada ortak navigation/CSS/JS yapısını koru.";
inline constexpr QStringView kRewriteGuidanceHeader = u"REPEATED SEARCH_REPLACE FAILURE:";
// %1 is the file and %2 the number of failed attempts, worded as "at least", so a count that has
// since grown does not make the line untrue.
inline constexpr QStringView kRewriteGuidanceCount = u"- [%1] için SEARCH_REPLACE en az %2 kez başarısız oldu.";
inline constexpr QStringView kRewriteGuidanceWhole =
    u"- Bu dosyada küçük yamaları bırak. Yalnız [%1] dosyasını tam WRITE_FILE ile baştan yaz ve blocker olmayan "
    u"yapıyı koru.";
inline constexpr QStringView kRewriteGuidanceStay =
    u"- Aynı turda başka dosyaya geçme; önce [%1] blocker'larını temizle.";
inline constexpr QStringView kRepairRulesHeader = u"REPAIR RULES:";
// The labels are part of the text and do not follow the index: element 3 is "3a." and element 8 is
// "6.". The size is fixed at 15, so an extra rule fails to compile, but a missing one leaves an
// empty view at the end. Neighbouring literals without a comma between them form one rule, so a
// lost comma merges two rules and also leaves that empty entry.
inline constexpr std::array<QStringView, 15> kRepairRules = {
    u"1. Önceliği blocker'lara ver; ilgisiz cleanup'a sapma",
    u"2. Yeni TODO_LIST ile planı sıfırlama; yeni zorunlu dosya gerekiyorsa ilgili blocker'ın parçası olarak ele al",
    u"3. Mevcut dosyaları tercihen SEARCH_REPLACE ile düzelt",
    u"3a. Bir blocker dosyasını bu tur henüz okumadıysan, SEARCH_REPLACE atmadan önce o dosya için READ_FILE yap",
    u"3b. READ_FILE yaptıktan sonra anchor'ı okunan gerçek satırlardan birebir kopyala; başka dosyadan tahmin etme",
    u"4. Eksik zorunlu dosya varsa WRITE_FILE ile oluştur",
    u"4b. HTML yapısı bozulduysa veya küçük yamalar sürekli başarısız oluyorsa, yalnız blocker olan TEK dosyayı tam "
    u"WRITE_FILE ile baştan yazmak kabul edilir",
    u"4c. Sadece meta description/<title>/tek active nav blocker'ı varsa tam sayfayı yeniden yazma; mümkünse head veya "
    u"nav içindeki küçük satırları düzelt",
    u"6. JS selector/id blocker varsa HTML'de olmayan helper ID/class UYDURMA; mevcut selector'u kaldır veya HTML'de "
    u"gerçekten var olan selector ile değiştir",
    u"7. currentYear, themeIcon, navLinks gibi isimler HTML'de yoksa onları eklemek zorunda değilsin; ilgili küçük JS "
    u"parçasını kaldırmak kabul edilir",
    u"8. JS/CSS blocker düzeltirken tüm <script> veya <style> bloğunu arama/değiştirme; 1-5 satırlık küçük ve birebir "
    u"search anchor kullan",
    u"9. search text not found hatası aldıysan daha küçük bir anchor seç; tüm script bloğunu tekrar deneme",
    u"9b. Validation repair sırasında tek dosyaya odaklan ve bir turda en fazla 3 dosya işlemi yap",
    u"9c. Navigation/layout blocker'larında blocker olmayan başka sayfaları referans diye okumaya sapma; yalnız mevcut "
    u"blocker ve aktif working set üzerinden ilerle",
    u"10. Tüm blocker'lar gerçekten düzeldikten sonra <ALL_TASKS_COMPLETED> yaz; bitmediyse devam et",
};

// --- blocker-specific hints ---
inline constexpr QStringView kBlockerHintsHeader = u"BLOCKER-SPECIFIC REPAIR HINTS:";
// %1 is the page and %2 the link targets that may be active there. It asks for a change inside the
// existing nav only, in line with rule 4c.
inline constexpr QStringView kActiveNavHint =
    u"- [%1] Active nav blocker için yalnız mevcut <nav> içindeki TEK linki active yap. İzinli active href hedefi: "
    u"%2. Tüm sayfayı yeniden yazma.";
// This and the next text are lower-case fragments without markers, so a case-sensitive comparison
// finds them only in text of the same case.
inline constexpr QStringView kActiveNavItemFinding = u"expected exactly one active navigation item";
inline constexpr QStringView kActiveNavTargetFinding = u"active navigation points to";

// --- structured repair context ---
inline constexpr QStringView kStructuredHeader = u"STRUCTURED REPAIR CONTEXT:";
inline constexpr QStringView kStructuredWorkingSet = u"- Repair working set: ";
// %1 is the file; the values follow after the colon, as they do for the class and id labels below.
inline constexpr QStringView kStructuredBlockers = u"- [%1] blocker'lar: ";
inline constexpr QStringView kStructuredClasses = u"- [%1] HTML class'lar: ";
inline constexpr QStringView kStructuredIds = u"- [%1] HTML id'ler: ";

// --- single-file rewrite prompt ---
inline constexpr QStringView kRewriteDefaultTrigger = u"Validation rewrite required.";
// Fits the %2 slot of the rewrite mode lines, giving "- Rewrite trigger: Validation rewrite
// required."
inline constexpr QStringView kCurrentContentHeader =
    u"📄 CURRENT CONTENT OF [%1] (rewrite this entire file, fixing all blockers):";
inline constexpr QStringView kRewriteModeHeader = u"SINGLE-FILE REWRITE MODE:";
// %1 is the file and %2 the trigger. The second line holds %2 without %1, and QString::arg
// replaces the lowest marker present, so filling that line alone with the file first would put the
// file name in the trigger; values must be matched by number. The fourth line relies on the
// current content standing earlier in the prompt. The last line ends in a colon and has to stay
// last, because the blockers follow it.
inline constexpr std::array<QStringView, 12> kRewriteModeLines = {
    u"- ONLY rewrite [%1] in this turn.",
    u"- Rewrite trigger: %2",
    u"- Use exactly one WRITE_FILE for this file.",
    u"- Do NOT use READ_FILE — the current content is already shown above.",
    u"- Do not use SEARCH_REPLACE for this target in this turn.",
    u"- Keep shared CSS/JS contract compatible with already written files.",
    u"- Preserve multi-page navigation and shared asset references.",
    u"- Do NOT replace a rich existing page with a shorter placeholder/skeleton-only version; preserve or improve the "
    u"current sections, article depth and navigation/footer richness unless a blocker explicitly requires removal.",
    u"- If the current file already has working header/main/footer/article structure, keep that richness and fix the "
    u"blocker-causing parts instead of collapsing the page.",
    u"- Produce a complete valid file or document appropriate for the target language, preserving required structure, "
    u"metadata, and references when applicable.",
    u"- Do not switch to another file until this blocker file is fixed.",
    u"- Target blockers for [%1]:",
};
// Starts with a dash so that it can stand as the single entry below "Target blockers".
inline constexpr QStringView kRewriteBlockersUnavailable = u"- Validation blocker details unavailable";

}  // namespace zelo::completion::repair_text
