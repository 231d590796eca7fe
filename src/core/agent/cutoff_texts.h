/*
 * Holds the wording as compile-time views over string literals, valid for the whole run; callers
 * turn them into a QString before filling or joining them. Some are complete messages, others are
 * fragments whose line feeds and spaces must fit their neighbours: continuation_prompt, for one,
 * puts the opening, the tail markers, the notes and the rules together and adds most of the breaks
 * itself. The prose is largely Turkish, while tool names such as WRITE_FILE and SEARCH_REPLACE and
 * the section headings stay in their literal form, since other texts refer to them.
 */
#pragma once
// The texts of the cut-off continuations, the truncation recovery and the
// remaining-task follow-up: what the model and the user read,
// kept in one place and used exactly as written. Placeholders are Qt's
// %1, %2, ... filled with QString::arg in the order each comment gives.
#include <QString>
#include <QStringView>

namespace zelo::agent::cutoff_texts {

// --- continuation bodies (one per kind of cut) ---
inline constexpr QStringView kLengthFirstLine =
    u"Your previous response was cut off due to length limit. Here is the END of your last output:";
// Ends in a colon because the quoted tail follows after a blank line. Unlike the length version,
// it tells the model that the cut was made on purpose.
inline constexpr QStringView kSmartFirstLine =
    u"Your previous response was cut off (smart cutoff to prevent broken output). Here is the END of your last "
    u"output:";
// Goes to the log only, never into a prompt.
inline constexpr QStringView kLengthCancelLog = u"Continuation cancelled - explicit stop requested";
inline constexpr QStringView kSmartCancelLog = u"Cutoff continuation cancelled - explicit stop requested";
// The log line adds a colon and the exception's message, so the text ends without punctuation.
inline constexpr QStringView kLengthErrorLog = u"Continuation error";
inline constexpr QStringView kSmartErrorLog = u"Continuation error (cutoff)";
// Says that the last continuation tried to write a finished file again and was skipped, and sends
// the model to the next missing task. It stands in for the continuation prompt, so it must make
// sense without the quoted tail.
inline constexpr QStringView kLengthStaleGuidance =
    u"Önceki truncated continuation tamamlanmış bir dosyayı tekrar WRITE_FILE etmeye çalıştı ve bu stale retry "
    u"olarak atlandı. Aynı dosyaya geri dönme; doğrudan sıradaki eksik göreve geç.";
inline constexpr QStringView kSmartStaleGuidance =
    u"Önceki smart-cutoff continuation tamamlanmış bir dosyayı tekrar WRITE_FILE etmeye çalıştı ve stale retry "
    u"olarak atlandı. Aynı dosyaya dönme; doğrudan sıradaki eksik görevi uygula.";
// Says that some files were written but the cut call names no reliable target. The model is told
// to leave the finished files alone rather than guess which one was meant.
inline constexpr QStringView kLengthTargetGuidance =
    u"Önceki yanıtta bazı dosyalar başarıyla yazıldı. Kesilen son tool çağrısı güvenilir hedef belirtmiyor. "
    u"Tamamlanan dosyalara dönme; doğrudan sıradaki eksik görevi uygula.";
inline constexpr QStringView kSmartTargetGuidance =
    u"Önceki yanıtta bazı dosyalar başarıyla yazıldı. Smart cutoff sonrası kesilen tool çağrısı güvenilir hedef "
    u"belirtmiyor. Tamamlanan dosyalara dönme; doğrudan sıradaki eksik görevi uygula.";
// Opening passed along with the stale and target guidance of both kinds of cut.
inline constexpr QStringView kProceedIntro = u"Proceed to the next task.";
inline constexpr QStringView kContinueIntro = u"Continue.";

// The two markers fence the quoted output, so the model can tell its own earlier text from the
// instructions around it. Each gets a line of its own from the caller.
inline constexpr QStringView kTailOpen = u"---LAST_OUTPUT_TAIL---";
inline constexpr QStringView kTailClose = u"---END_TAIL---";
// Ends in a space because the comma-separated file names follow on the same line. It tells the
// model to update these files with SEARCH_REPLACE instead of writing them again.
inline constexpr QStringView kFilesWrittenNote =
    u"⚠️ FILES ALREADY WRITTEN (WRITE_FILE ile tekrar yazma, güncellemek için SEARCH_REPLACE kullan): ";
// Rule 7 refers to this heading by its words, so a change here must be made there as well.
inline constexpr QStringView kOriginalRequestHead = u"🎯 ORIGINAL USER REQUEST (follow this exactly):";
// %1 the count of bodies in a row without a new file.
inline constexpr QStringView kNoProgressWarning =
    u"🚨 UYARI: Son %1 denemede HİÇ dosya yazılamadı! Stratejini DEĞİŞTİR:\n"
    u"- Daha KISA ve odaklı içerik yaz\n"
    u"- HTML section'larına içeriği DOĞRUDAN yaz, placeholder kullanma\n"
    u"- SEARCH_REPLACE değil WRITE_FILE kullan (dosya yoksa)\n"
    u"- Detaylı içerik SONRA eklenecek, ŞİMDİ sadece iskelet oluştur";
inline constexpr QStringView kRulesHead = u"CRITICAL RULES FOR CONTINUATION:";
// The rules are split so that only rule 3 varies with the kind of cut. The caller joins the parts
// with single line feeds, so no part ends in one, and the numbers must run on from 1 to 9.
inline constexpr QStringView kRules12 =
    u"1. Dosya diskte YOKSA → WRITE_FILE kullan (SEARCH_REPLACE çalışmaz!)\n"
    u"2. Dosya diskte VARSA → SEARCH_REPLACE ile güncelle, tekrar WRITE_FILE yapma";
// After a length cut the section placeholder in HTML counts among those to be filled in with
// SEARCH_REPLACE.
inline constexpr QStringView kLengthRule3 =
    u"3. Dosyada placeholder varsa (/* CSS_PLACEHOLDER */, /* JS_PLACEHOLDER */, # PYTHON_PLACEHOLDER, <!-- "
    u"SECTION_PLACEHOLDER --> vb.) SEARCH_REPLACE ile gerçek içerikle değiştir";
// Stricter than the length version: HTML files may hold placeholders only for CSS and JS, inside
// the style and script elements, and the section content must be written out directly. The section
// placeholder is therefore missing from the list.
inline constexpr QStringView kSmartRule3 =
    u"3. Dosyada placeholder varsa (/* CSS_PLACEHOLDER */, /* JS_PLACEHOLDER */, # PYTHON_PLACEHOLDER vb.) "
    u"SEARCH_REPLACE ile gerçek içerikle değiştir\n"
    u"⚠️ KRİTİK: HTML dosyalarında SADECE CSS ve JS placeholder'ları kullanılabilir (<style> ve <script> içinde).\n"
    u"   HTML section'larına <!-- CONTENT_PLACEHOLDER --> kullanma - tüm HTML içeriği doğrudan doldurulmalı.";
inline constexpr QStringView kRules4To9 =
    u"4. CSS/JS yazarken yukarıdaki HTML CLASSES ve HTML IDs listesindeki isimleri BİREBİR kullan\n"
    u"5. Yanıtı kısa ve odaklı tut; gerekiyorsa <thought> içinde tek cümlelik teşhis yaz\n"
    u"6. Yeni TODO_LIST ile planı sıfırlama; yeni zorunlu dosya veya blocker keşfedersen bunu aktif görevin "
    u"parçası olarak ele al\n"
    u"7. ORIGINAL USER REQUEST kısıtlamalarına (tek dosya, teknoloji vb.) kesinlikle uy\n"
    u"8. Anchor veya dosya tahmini fail olursa aynı denemeyi kör tekrar etme; READ_FILE/discovery ile daha küçük ve "
    u"gerçek anchor kur\n"
    u"9. Sadece gerçekten bittiyse <ALL_TASKS_COMPLETED> yaz; sığmıyorsa sonraki turda devam et";

// --- truncation recovery ---
inline constexpr QStringView kCompletedCallsTail = u"Completed tool calls in previous response: ";
// Tells the user that the maximum number of continuations is reached. The line feeds at both ends
// keep it apart from the text around it.
inline constexpr QStringView kMaxContinuationNotice = u"\n🛑 Maksimum devam sayısına ulaşıldı. Durduruluyor.\n";
// %1 the path, %2 the saved length.
inline constexpr QStringView kPartialRecovered = u"💾 Partial file recovered: %1 (%2 chars)\n";
// Takes no argument. It asks for truncated PHP to be rewritten whole, one file in a compact turn,
// instead of being kept in part.
inline constexpr QStringView kPartialPhpRefusal =
    u"Partial PHP recovery disabled: truncated PHP must be rewritten in a focused turn (single file, compact "
    u"output).";
// %1 CSS or JS, %2 the length of the completed replacement.
inline constexpr QStringView kSalvaged = u"[System] 🔧 Kısmi %1 kurtarıldı (%2 karakter). Devamı bir sonraki turda eklenecek.\n";

// Hints (each follows two line feeds). %1 C, %2 index, %3 content, %4 N, %5 tool.
inline constexpr QStringView kHintCompletedNoCut =
    u"✅ '%1' önceki yanıtta başarıyla yazıldı ve tekrar kontrol gerektirmiyor.\n"
    u"'%1' için READ_FILE veya WRITE_FILE ile geri dönme.\n"
    u"Doğrudan sıradaki eksik göreve geç:\n"
    u"- Task #%2 — %3\n"
    u"- Hedef dosya: '%4'\n"
    u"- Kullanılacak tool: %5";
// %1 P, %2 type, %3 K, %4 X.
inline constexpr QStringView kHintPlaceholderSalvaged =
    u"⚠️ '%1' için %2 yazılırken yanıt kesildi (deneme #%3). Kısmi %2 kurtarılarak dosyaya yazıldı.%4\n"
    u"🔧 /* %2_PLACEHOLDER */ artık dosyada YOK — kısmi %2 ile değiştirildi.\n"
    u"1. Dosyada mevcut %2'i SEARCH_REPLACE ile TAMAMLA (baştan yazma!)\n"
    u"2. Son CSS kuralından sonra eksik kalan kuralları ekle\n"
    u"3. Kompakt ve odaklı yaz\n"
    u"4. Gereksiz yorum/boşluk ekleme";
// %1 P, %2 K, %3 X.
inline constexpr QStringView kHintSearchReplaceExisting =
    u"⚠️ '%1' için SEARCH_REPLACE çağrısı yarım kaldı (deneme #%2). Dosya diskte var.%3\n"
    u"1. SADECE TEK bir geçerli SEARCH_REPLACE gönder\n"
    u"2. search kısmında kısa ve birebir anchor kullan\n"
    u"3. Placeholder kaldıysa doğrudan placeholder yorumunu ara\n"
    u"4. HER yanıt kompakt ve odaklı olsun";
// %1 K, %2 P, %3 X.
inline constexpr QStringView kHintSearchReplaceMissing =
    u"⚠️ SEARCH_REPLACE çağrısı yarım kaldı (deneme #%1) ama hedef dosya doğrulanamadı: '%2'.%3\n"
    u"1. Dosya diskte yoksa WRITE_FILE ile kısa iskelet yaz\n"
    u"2. Dosya diskte varsa TEK bir geçerli SEARCH_REPLACE gönder\n"
    u"3. Yanıtı kısa ve odaklı tut";
// Turkish for "unknown".
inline constexpr QStringView kUnknownPath = u"bilinmiyor";
// Starts with a space so that it can directly follow a full stop, as at the %3 of
// kHintSearchReplaceExisting, and ends with one so that the names can follow.
inline constexpr QStringView kTargetPlaceholders = u" Hedef placeholder: ";
// %1 P, %2 K.
inline constexpr QStringView kHintRepeatedHtml =
    u"⚠️ '%1' için HTML üretimi tekrar tekrar kesildi (deneme #%2).\n"
    u"- Uzun parça parça düzeltmelere saplanma.\n"
    u"- Sonraki validation repair turunda gerekirse yalnız '%1' dosyasını tam WRITE_FILE ile yeniden kur.\n"
    u"- Navigation/CSS/JS selector sözleşmesini koru.";
// %1 C, %2 N, %3 tool.
inline constexpr QStringView kHintCompletedOtherCut =
    u"✅ '%1' başarıyla yazıldı. Sonraki tool çağrısı yarım kaldı ama bu dosya tamam.\n"
    u"'%1' dosyasına geri dönme; sıradaki göreve geç.\n"
    u"- Hedef dosya: '%2'\n"
    u"- Kullanılacak tool: %3";
// Names neither file nor tool, so it holds for a cut call about which nothing more is known; it
// asks for one small, valid call.
inline constexpr QStringView kHintGenericCut =
    u"⚠️ Son tool çağrısı yarım kaldı. Eksik işlemi küçük ve geçerli bir tool çağrısıyla tamamla.";
// %1 P, %2 index, %3 content, %4 N, %5 tool.
inline constexpr QStringView kHintStaleWrite =
    u"⏭️ '%1' için kesilen çağrı eski bir tekrar denemesi. Bu dosya bu görev akışında zaten yazıldı.\n"
    u"'%1' dosyasını tekrar yazma veya devam ettirme.\n"
    u"Bunun yerine doğrudan sıradaki eksik göreve geç:\n"
    u"- Task #%2 — %3\n"
    u"- Hedef dosya: '%4'\n"
    u"- Kullanılacak tool: %5\n"
    u"- '%1' için en fazla gerekiyorsa TASK_COMPLETED bildir, sonra devam et";
// %1 P.
inline constexpr QStringView kHintExistingWrite =
    u"'%1' yazılırken kesildi ama dosya zaten diskte. SEARCH_REPLACE ile eksik kısımları tamamla.";
// %1 is the path. The text claims that the file is on disk and asks for SEARCH_REPLACE, so it
// holds only after the partial content has been saved.
inline constexpr QStringView kHintPartialSaved =
    u"💾 '%1' kısmen kaydedildi (truncation recovery). Dosya artık diskte! SEARCH_REPLACE ile:\n"
    u"1. Eksik/yarım kalan bölümleri tamamla\n"
    u"2. Kesilmiş HTML etiketlerini düzelt\n"
    u"3. Eksik CSS/JS ekle\n"
    u"4. Yanıtı kısa ve odaklı tut";
// %1 P, %2 K.
inline constexpr QStringView kHintHtmlMissingHead =
    u"⛔ KRİTİK: '%1' yazılırken kesildi (deneme #%2). DOSYA DİSKTE YOK — SEARCH_REPLACE KULLANAMAZSIN!\n"
    u"\n"
    u"YAPMAN GEREKEN (WRITE_FILE kullan):\n";
// %1 the companions.
inline constexpr QStringView kHintHtmlMissingCompanions =
    u"1. Kısa ama çalışır HTML iskeleti yaz\n"
    u"2. Bu görevde açıkça adı geçen ayrı dosyaları HTML içine gömme: %1\n"
    u"3. Kullanıcı tek dosya istemedi; bu dosyaları ayrı WRITE_FILE / SEARCH_REPLACE adımlarında koru\n"
    u"4. HTML kaydolduktan sonra kalan ayrı dosyalara geç\n"
    u"5. Yanıtı kısa ve odaklı tut";
// Continues kHintHtmlMissingHead, which ends in a line feed, and so starts its numbering at 1.
// Where the companions version keeps the other files separate, this one wants CSS and JS finished
// in the same reply and no chain of placeholders. It has no %1, unlike its counterpart.
inline constexpr QStringView kHintHtmlMissingAlone =
    u"1. Kısa ama çalışır HTML iskeleti yaz\n"
    u"2. Gerekli CSS/JS'yi mümkün olduğunca bu yanıtta tamamla\n"
    u"3. Placeholder zinciri başlatma; ayrı continuation cevabına güvenme\n"
    u"4. Yanıtı kısa ve odaklı tut";
// %1 P.
inline constexpr QStringView kHintMissingFile =
    u"⛔ '%1' yazılırken kesildi — DOSYA DİSKTE YOK. SEARCH_REPLACE kullanamazsın! WRITE_FILE ile kısa ve öz yaz.";

// --- remaining-task follow-up ---
inline constexpr QStringView kUnblockedGuidance =
    u"Experimental unblocked mode aktif. Mevcut durumdan devam et ve gerekli sonraki adımı uygula.";
// %1 the files.
inline constexpr QStringView kStaleGuidance =
    u"Önceki turda şu dosya(lar) gereksiz tekrar edildi ve atlandı: %1. Bunları tekrar yazma; doğrudan sıradaki "
    u"eksik görevi uygula.";
// Means "previously completed file" and fits the %1 of kStaleGuidance, keeping that sentence whole
// without a file name.
inline constexpr QStringView kStaleFallbackFiles = u"önceden tamamlanan dosya";
// %1 is the files. The update changed nothing because the wanted content was already there, so the
// model is told to count the task as done if it is met, not to repeat the edit.
inline constexpr QStringView kNoOpGuidance =
    u"Önceki turda şu dosya(lar) için no-op bir güncelleme denendi çünkü hedef içerik zaten mevcut: %1. Aynı "
    u"değişikliği tekrar etme. Eğer ilgili görev zaten karşılandıysa bunu tamamlandı say ve doğrudan sıradaki eksik "
    u"görevi uygula.";
// %1 the files, %2 the discovery hint.
inline constexpr QStringView kMissGuidance =
    u"Önceki turda şu dosya(lar) için SEARCH_REPLACE anchor'ı bulunamadı: %1. Bu yüzden durma. Aynı büyük bloğu "
    u"tekrar arama. Gerekirse yalnız hedef dosyayı bir kez READ_FILE ile aç; sonra okunan satırlardan birebir "
    u"kopyalanmış 1-5 satırlık kısa bir anchor ile SEARCH_REPLACE yap.%2 Görev zaten karşılandıysa tamamlandı say "
    u"ve doğrudan sıradaki eksik görevi uygula.";
// For an existing file whose attempted rewrite was counted as completion; the model moves on
// without touching it again.
inline constexpr QStringView kAcceptedNoChangeGuidance =
    u"Önceki turda yeniden yazılmaya çalışılan mevcut dosya tamamlandı sayıldı. Şimdi doğrudan sıradaki eksik "
    u"görevi uygula.";
inline constexpr QStringView kProgressGuidance = u"Önceki turda ilerleme kaydedildi. Şimdi doğrudan hedef görevi uygula.";
// %1 the pattern; Windows names its search command, Linux grep.
inline constexpr QStringView kDiscoveryHintWindows =
    u" Hedef dosya yeniden belirsizleştiyse önce TERMINAL discovery kullan ve Select-String pattern'ini \"%1\" olarak "
    u"kur.";
// %1 is the pattern, set between double quotes. The leading space suits the %2 of kMissGuidance,
// which comes straight after a full stop; fill this hint's own %1 before inserting it there.
inline constexpr QStringView kDiscoveryHintLinux =
    u" Hedef dosya yeniden belirsizleştiyse önce TERMINAL discovery kullan ve grep pattern'ini \"%1\" olarak kur.";
// Takes no pattern: the model is told to derive one from the real literals in the anchor text that
// was missed. It opens with a space for the same reason as the hints above.
inline constexpr QStringView kDiscoveryFromAnchors = u" Pattern'i kaçan anchor metnindeki gerçek literal'lardan türet.";

}  // namespace zelo::agent::cutoff_texts
