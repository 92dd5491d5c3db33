// Text files as their tools save them: GBK from Chinese Windows tools,
// UTF-16 with a byte-order mark (Notepad's "Unicode"), Windows-1252 from
// Western ones; bytes of no encoding tried are told apart from text.
#include "formats/text_encoding.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/test_support.hpp"
#include "formats/encoding_fixtures.hpp"
#include "formats/document_sections.hpp"

namespace qorva {
namespace text_encoding_test {

using namespace qorva::testing;

const std::string kChinese = "# 安装\n\n请先安装软件。\n\n## 配置\n\n打开设置，选择语言。\n";
// Texts of which only about half the wide characters are Chinese ones (the
// rest kana or Hangul), in encodings whose bytes GB 18030 would also read.
const std::string kJapaneseMostlyKanji =
    "# 設定手順\n\n本製品の初期設定を行う前に、取扱説明書を必ずお読みください。\n\n## 接続方法\n\n"
    "電源を入れて、管理画面から無線接続の設定を選択します。設定完了後、本体を再起動して下さい。\n\n## 注意事項\n\n"
    "使用中に異常な音や臭いがした場合は、直ちに電源を切って販売店に連絡してください。\n";
const std::string kKoreanHalfHanja =
    "# 設置 案內\n\n本 製品을 使用하기 前에 說明書를 반드시 읽어 주십시오.\n\n## 接續 方法\n\n"
    "電源을 켜고 管理 畵面에서 無線 接續을 選擇합니다. 設定이 끝나면 本體를 다시 始作하십시오.\n\n## 注意 事項\n\n"
    "使用 中에 異常한 소리가 나면 卽時 電源을 끄고 販賣店에 連絡하십시오.\n";

TEST(TextEncoding, EachToolsEncodingIsRead) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"UTF-8", kChinese, kChinese},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + kChinese, kChinese},
        {"GBK", encoded(kChinese, "GBK"), kChinese},
        {"GB 18030 beyond GBK", encoded(kChinese + "表情 😀 与 𠀀\n", "GB18030"), kChinese + "表情 😀 与 𠀀\n"},
        {"UTF-16 LE with its mark", "\xFF\xFE" + encoded(kChinese, "UTF-16LE"), kChinese},
        {"UTF-16 BE with its mark", "\xFE\xFF" + encoded("Guide\r\nline", "UTF-16BE"), "Guide\r\nline"},
        // GB 18030's own byte-order mark, even on a text too short to read as Chinese by its characters.
        {"GB 18030 with its mark", "\x84\x31\x95\x33" + encoded("# 安装 Setup\n", "GB18030"), "# 安装 Setup\n"},
        {"GB 18030 with its mark, longer", "\x84\x31\x95\x33" + encoded(kChinese, "GB18030"), kChinese},
        // Tools that write UTF-16 without a mark: told by where the zero bytes of its ASCII lie.
        {"UTF-16 LE without a mark", encoded(kChinese, "UTF-16LE"), kChinese},
        {"UTF-16 BE without a mark", encoded("## Guide\r\nline 密码\n", "UTF-16BE"), "## Guide\r\nline 密码\n"},
        // ISO-2022-JP as old tools write it: JIS C 6226 designated by ESC $ @.
        {"ISO-2022-JP by ESC $ @", "\x1B$@" + encoded("設定", "ISO-2022-JP").substr(3), "設定"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_document_text(c.bytes), c.text) << c.name;
}

TEST(TextEncoding, BytesOfNoEncodingTriedAreNotText) {
    const std::string binary("\x00\x01\x02\xFF\xFE\x80", 6);
    for (const std::string& bytes : {std::string("\xFF"), binary, std::string("\xFF\xFE" "a"), std::string("caf\xE9\x01"), std::string("\xA1"),
                                    std::string("text\0with\0zeros\0", 16), std::string("\x84\x31\x95\x33\x81", 5)}) {
        EXPECT_THROW(decode_document_text(bytes), DocumentEncodingError) << bytes.size();
    }
}

// Files as writers hold them, each in its own language's encoding: each is
// read as its true text, or left out as of an unknown encoding; never read
// as another script (Japanese as Chinese characters, Cyrillic as accented
// Latin letters).
TEST(TextEncoding, EachLanguagesEncodingIsToldByTheDetector) {
    struct Case {
        std::string name;
        std::string text;
        const char* encoding;
    } cases[] = {
        {"Shift_JIS", kJapanese, "SHIFT_JIS"},
        // Windows writes Shift_JIS as CP932: its "①" and "髙" are in no
        // plain Shift_JIS, and its 0x5C, 0x7E and "～" are a backslash, a
        // tilde and a full-width tilde, where JIS X 0213 reads "¥", "‾" and
        // "〜" (and another kanji for "髙").
        {"CP932", kJapanese + "① 設定は C:\\Users\\髙橋\\app.ini に ~ 付きで保存され、10～20 秒で終わります。\n", "CP932"},
        {"EUC-JP", kJapanese, "EUC-JP"},
        {"EUC-KR", kKorean, "EUC-KR"},
        {"Big5", kTraditionalChinese, "BIG5"},
        // Hong Kong's characters beyond Big5, as its tools write them.
        {"Big5-HKSCS", kTraditionalChinese + "\n冇問題，佢食咗飯，呢本係我嘅書。\n", "BIG5-HKSCS"},
        {"Windows-1251", kRussian, "WINDOWS-1251"},
        // KOI8-R has no guillemets.
        {"KOI8-R", without_guillemets(kRussian), "KOI8-R"},
        {"Latin-1", kFrench, "ISO-8859-1"},
        {"Windows-1252", kFrench + "Prix : 5 € — payable à la commande.\n", "WINDOWS-1252"},
        {"GB 18030", kSimplifiedChinese, "GB18030"},
        {"GBK", kSimplifiedChinese, "GBK"},
        // Half Chinese characters is not Chinese.
        {"EUC-JP, kanji over half of it", kJapaneseMostlyKanji, "EUC-JP"},
        {"Shift_JIS, kanji over half of it", kJapaneseMostlyKanji, "SHIFT_JIS"},
        {"EUC-KR, Hanja half of it", kKoreanHalfHanja, "EUC-KR"},
        // A short Big5 label that Windows-1252 reads as "®M¥óÀÉ¡G": a
        // small letter before capitals inside a word is no text.
        {"a Big5 label", "State: 套件檔：\n", "BIG5"},
        // Greek with words in capitals between ASCII words, and one typed
        // with Caps Lock on ("αΡΧΕΙΟ") among words cased as Greek writes
        // them: Greek, not KOI8-R read in the wrong code page.
        {"Greek, a word in capitals before an ASCII one", "Οι ενότητες λίστας περιέχουν πηγές σε ΑΡΧΕΙΟ elf\n", "ISO-8859-7"},
        {"Greek, words in capitals between options", "-a, --add ΧΡΗΣΤΗ                προσθήκη ΧΡΗΣΤΗ στην ΟΜΑΔΑ\n", "ISO-8859-7"},
        {"Greek, a word typed with Caps Lock on", "Το αΡΧΕΙΟ config.ini δεν βρέθηκε στον φάκελο settings του χρήστη\n", "WINDOWS-1253"},
    };
    for (const auto& c : cases) {
        const auto bytes = encoded(c.text, c.encoding);
        try {
            const auto decoded = decode_document_text_noting(bytes);
            EXPECT_EQ(decoded.text, c.text) << c.name << " was read as " << decoded.encoding;
            EXPECT_EQ(decoded.replaced, 0u) << c.name;
        } catch (const DocumentEncodingError&) {
            ADD_FAILURE() << c.name << " is left out, though a paragraph of it is enough to tell";
        }
    }
}

// UTF-8 with one line pasted from a file in another encoding: every UTF-8
// line is kept as written (no "â€”" for a dash, no line of Chinese lost)
// and the pasted line is read in its own encoding.
TEST(TextEncoding, Utf8WithAStrayLineReadsEachLineInItsEncoding) {
    struct Case {
        std::string name;
        std::string before;
        std::string stray;  // UTF-8, written in `encoding`
        const char* encoding;
        std::string after;
    } cases[] = {
        {"a Latin-1 line in an English README", kReadme, "Merci à François pour la révision du texte.\n", "ISO-8859-1",
         "\n## Usage\n\nRun `widget build` — pages go to `out/`.\n"},
        {"a GBK line in a Chinese file", kSimplifiedChinese, "本行是用另一种编码保存的文字，它来自一台旧电脑上的说明文件。\n", "GBK",
         "\n## 查找文件\n\n在搜索栏输入名称，按下回车键即可。\n"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_document_text_noting(c.before + encoded(c.stray, c.encoding) + c.after);
        EXPECT_EQ(decoded.encoding, "UTF-8") << c.name;
        EXPECT_EQ(decoded.text, c.before + c.stray + c.after) << c.name;
        EXPECT_EQ(decoded.replaced, 0u) << c.name;
    }
    // Valid UTF-8 is read as it stands, nothing replaced.
    EXPECT_EQ(decode_document_text_noting(kReadme).replaced, 0u);
}

// A pasted line no detector tells stays in the UTF-8 text as one U+FFFD a
// sequence of its bytes, counted; its ASCII and every other line are kept.
TEST(TextEncoding, AnUntoldLineIsReplacedAndCounted) {
    const std::string stray = "Name: \x81\x8D\x8F\x90\n";
    const auto decoded = decode_document_text_noting(kReadme + stray + "End.\n");
    EXPECT_EQ(decoded.text, kReadme + "Name: \xEF\xBF\xBD\nEnd.\n");
    EXPECT_EQ(decoded.replaced, 1u);
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The characters of `text` beyond ASCII.
std::set<char32_t> wide_characters(const std::string& text) {
    std::set<char32_t> points;
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        const char32_t point = reader.next();
        if (point >= 0x80) points.insert(point);
    }
    return points;
}

// Text too short to tell is read as its true text, or left out or read
// with its untold bytes replaced; never as another script.
TEST(TextEncoding, TextTooShortToTellIsNeverMisread) {
    struct Case {
        std::string name;
        std::string truth;
        const char* encoding;
    } cases[] = {
        {"a few Japanese words", "名前を入力", "SHIFT_JIS"},
        {"one Latin-1 word in English", "Hello world, café open.\n", "ISO-8859-1"},
        {"two Russian words", "Укажите каталог\n", "KOI8-R"},
        // Accented letters before ASCII ones look like double-byte second
        // bytes: never read as Chinese.
        {"a German greeting", "Grüße von Müller\n", "ISO-8859-1"},
        {"two Ukrainian words", "Вкажіть каталог\n", "KOI8-U"},
        // Double-byte characters read as single-byte signs beside letters
        // ("´°Î»", "I¥i¥Î"), and a KOI8-R word in capitals read as Hebrew
        // with a "³" inside it.
        {"a Japanese word after a label", "State: 完了\n", "EUC-JP"},
        {"a letter and two Chinese characters", "I可用", "BIG5"},
        {"a Russian word in capitals", "ПОВРЕЖДЁН", "KOI8-R"},
        // Between ASCII words too few letters show a fault: ISO-8859-7 reads
        // it "ζΑΚΜ config.ini ΞΕ ΞΑΚΔΕΞ Χ ΠΑΠΛΕ settings".
        {"a Russian line between ASCII words", "Файл config.ini не найден в папке settings\n", "KOI8-R"},
    };
    for (const auto& c : cases) {
        try {
            const auto decoded = decode_document_text_noting(encoded(c.truth, c.encoding));
            if (decoded.text == c.truth) continue;
            EXPECT_GT(decoded.replaced, 0u) << c.name << " read as " << decoded.text;
            auto allowed = wide_characters(c.truth);
            allowed.insert(0xFFFD);
            for (const char32_t point : wide_characters(decoded.text)) EXPECT_TRUE(allowed.contains(point)) << c.name << " read as " << decoded.text;
        } catch (const DocumentEncodingError&) {
        }
    }
}

// Real translations (the machine's catalogues and a Russian manual page,
// tests/fixtures/encodings/make_fixtures.py) as writers hold them: a
// paragraph pasted into an English README from a file in each single-byte
// encoding, the first 400 bytes of translations, a mostly English Hebrew
// file, whole files whose encodings have a superset, marks or escapes of
// their own, a UTF-8 note with a Latin-1 line. Each is read as its true
// text; the few no detector tells are read with those bytes replaced and
// counted (what names the file on the extraction card), and never in a
// character its true text does not hold.
TEST(TextEncoding, RealTranslationsReadAsTheirText) {
    struct Case {
        std::string file;
        bool may_stay_untold = false;  // uchardet answers nothing or "UTF-8"; ICU does not know Thai
    } cases[] = {
        {"pasted-koi8-r.md"}, {"pasted-windows-1250.md"}, {"pasted-windows-1251.md"},
        {"pasted-windows-1253.md"}, {"pasted-windows-1255.md"}, {"pasted-windows-1256.md"},
        {"pasted-windows-1258.md"}, {"pasted-iso-8859-2.md"}, {"pasted-tis-620.md", true},
        {"short-koi8-r.po"}, {"short-windows-1250.po"}, {"short-windows-1251.po"},
        {"short-windows-1253.po"}, {"short-windows-1255.po"}, {"short-windows-1256.po"},
        {"short-windows-1258.po"}, {"short-iso-8859-2.po"}, {"short-tis-620.po", true},
        {"mostly-english-hebrew.po"}, {"man-killall-windows-1251.txt"},
        {"big5-hkscs.txt"}, {"windows-1255.txt"}, {"tis-620.txt", true}, {"windows-1258.txt"}, {"windows-1253-tonos.txt"},
        {"iso-2022-jp.txt"}, {"shift_jis-circled.txt"}, {"shift_jis-eof-mark.txt"},
        {"utf-8-with-latin-1-line.md"},
        // Big5 as Hong Kong's tools write it: CP950 reads its "①" and "／" as other characters.
        {"big5-hkscs-marks.txt"},
        {"iso-2022-kr.txt"},
    };
    const auto folder = std::filesystem::path(QORVA_TEST_SOURCE_DIR) / "tests/fixtures/encodings";
    for (const auto& c : cases) {
        const auto bytes = file_bytes(folder / c.file);
        auto truth = file_bytes(folder / (c.file + ".utf8"));
        ASSERT_FALSE(bytes.empty()) << c.file;
        // A DOS end-of-file mark is no character of the text.
        std::erase(truth, '\x1A');
        DecodedDocumentText decoded;
        try {
            decoded = decode_document_text_noting(bytes);
        } catch (const DocumentEncodingError&) {
            if (!c.may_stay_untold) ADD_FAILURE() << c.file << " is left out";
            continue;
        }
        if (decoded.replaced == 0 || !c.may_stay_untold) {
            EXPECT_EQ(decoded.text, truth) << c.file << " was read as " << decoded.encoding;
            EXPECT_EQ(decoded.replaced, 0u) << c.file;
            continue;
        }
        auto allowed = wide_characters(truth);
        allowed.insert(0xFFFD);
        for (const char32_t point : wide_characters(decoded.text)) {
            EXPECT_TRUE(allowed.contains(point)) << c.file << " holds U+" << std::hex << static_cast<std::uint32_t>(point);
        }
    }
}

// The characters of `text` beyond ASCII that are letters of no script of
// `truth`: what a paragraph read in another's code page shows.
std::set<char32_t> foreign_characters(const std::string& text, const std::string& truth) {
    auto allowed = wide_characters(truth);
    allowed.insert(0xFFFD);
    std::set<char32_t> foreign;
    for (const char32_t point : wide_characters(text)) {
        if (!allowed.contains(point)) foreign.insert(point);
    }
    return foreign;
}

std::string hex_points(const std::set<char32_t>& points) {
    std::string out;
    for (const char32_t point : points) out += fmt::format("U+{:04X} ", static_cast<std::uint32_t>(point));
    return out;
}

// Real translations pasted paragraph by paragraph from files in several
// encodings (tests/fixtures/encodings/make_fixtures.py): each paragraph is
// read by its own evidence, never in another's code page ("dostЙpu" for
// "dostępu", half-width katakana for Russian beside Shift_JIS). A paragraph
// may be left untold, with U+FFFD where its bytes were and the file counted
// (what names it on the extraction card), only where `may_replace` says so;
// a character of no script of the true text is never shown.
TEST(TextEncoding, EachParagraphIsReadByItsOwnEvidence) {
    struct Case {
        std::string file;
        bool may_replace = false;
    } cases[] = {
        // An English README with KOI8-R, Shift_JIS and Windows-1250 paragraphs
        // beside a UTF-8 one, and a one-line Polish remark; both orders.
        {"readme-koi8-r-shift_jis-windows-1250.md"},
        {"readme-windows-1250-shift_jis-koi8-r.md"},
        // One language in two code pages.
        {"russian-koi8-r-windows-1251.txt"},
        {"polish-iso-8859-2-windows-1250.txt"},
        // Long ISO-8859-2 paragraphs, then a Windows-1250 one with "ą" and
        // no "ś": its bytes are theirs but for "ą", which they never hold.
        {"polish-long-iso-8859-2-windows-1250.txt"},
        // French paragraphs from a Windows-1252 file around a Czech one from a
        // Windows-1250 file: each French one read as French ("à", never "ŕ").
        {"french-windows-1252-czech-windows-1250.txt"},
        {"big5-beside-shift_jis.txt"},
        // Big5 manual pages: short headings ("名稱") among ASCII mark-up,
        // in one paragraph or each in its own.
        {"man-chsh-1-big5.txt"},
        {"man-newgrp-1-big5.txt"},
        // A page whose only text beyond ASCII is its Big5 headings, each
        // Latin-1 to both detectors alone: all of them together tell it.
        {"man-chsh-1-big5-headings.txt"},
        // Short headings in paragraphs of their own above Windows-1251 prose:
        // alone, "Список ключей в СХЕМЕ" is Greek to both detectors.
        {"help-windows-1251.txt"},
        // Escapes in a README that holds UTF-8 (an em dash).
        {"readme-iso-2022-jp.md"},
        {"readme-iso-2022-kr.md"},
        // A lone short line, nothing else beyond ASCII: uchardet alone names
        // Thai for each; too little to tell, it is replaced, never read as Thai.
        {"readme-short-windows-1251.md", true},
        {"readme-short-gbk.md", true},
        // Alone, a Polish line ICU calls ISO-8859-2 and uchardet Windows-1250:
        // read as the one whose letters are one language's ("Błąd", not "Błšd").
        {"readme-short-windows-1250.md"},
        // Ukrainian in KOI8-U, which both detectors call KOI8-R: a manual
        // page, a paragraph pasted into an ASCII README, a title pasted into
        // a UTF-8 one. KOI8-R has box drawing for its "і", "є", "ї".
        {"man-newgrp-1-koi8-u.txt"},
        {"readme-koi8-u.md"},
        {"readme-koi8-u-title.md"},
        // Greek that both detectors call ISO-8859-7: from a Windows-1253 file,
        // opening with its "Ά" (0xA2, "’" in ISO-8859-7); and the same text in
        // ISO-8859-7, whose "Ά" (0xB6) is Windows-1253's "¶".
        {"readme-windows-1253-alpha.md"},
        {"readme-iso-8859-7-alpha.md"},
        // Thai beside Vietnamese, both orders: each by its own code page.
        {"thai-tis-620-vietnamese-windows-1258.txt"},
        {"vietnamese-windows-1258-thai-tis-620.txt"},
        // A page whose only text beyond ASCII is two Big5 headings ("名稱",
        // "語法"), whose second bytes are ASCII letters: Big5 is the one
        // family named for them that reads them.
        {"man-chsh-1-big5-two-headings.txt"},
        // A short line under a paragraph of another script, which the
        // paragraph's code page would read as its own: Greek as Latin words
        // of accented letters only, Hungarian as Latin words with Hebrew
        // letters inside, KOI8-R as ISO-8859-5 words of a small letter and
        // then capitals.
        {"lithuanian-windows-1257-greek-iso-8859-7.txt"},
        {"hebrew-windows-1255-hungarian-iso-8859-2.txt"},
        {"russian-iso-8859-5-koi8-r.txt"},
    };
    const auto folder = std::filesystem::path(QORVA_TEST_SOURCE_DIR) / "tests/fixtures/encodings";
    for (const auto& c : cases) {
        const auto bytes = file_bytes(folder / c.file);
        const auto truth = file_bytes(folder / (c.file + ".utf8"));
        ASSERT_FALSE(bytes.empty()) << c.file;
        DecodedDocumentText decoded;
        try {
            decoded = decode_document_text_noting(bytes);
        } catch (const DocumentEncodingError&) {
            ADD_FAILURE() << c.file << " is left out";
            continue;
        }
        EXPECT_EQ(foreign_characters(decoded.text, truth), std::set<char32_t>{})
            << c.file << " holds " << hex_points(foreign_characters(decoded.text, truth)) << "read as " << decoded.encoding;
        if (c.may_replace && decoded.replaced > 0) {
            EXPECT_EQ(decoded.text.find("\xEF\xBF\xBD"), decoded.text.find("State: ") + 7) << c.file;
            continue;
        }
        EXPECT_EQ(decoded.text, truth) << c.file << " was read as " << decoded.encoding;
        EXPECT_EQ(decoded.replaced, 0u) << c.file;
    }
}

// A text whose code page has a twin that puts some of its letters
// elsewhere is read in the twin whose letters are the text's, and only
// there: Russian in KOI8-R that names the box drawing KOI8-U has letters
// for ("╔" is KOI8-U's "і") stays KOI8-R; Ukrainian reads in KOI8-U.
TEST(TextEncoding, TwinsAreToldByTheirLetters) {
    struct Case {
        std::string name;
        std::string text;
        const char* encoding;
    } cases[] = {
        {"Russian naming box drawing", kRussian.substr(0, kRussian.size() - 1) + " Рамки окон рисуются знаками ╔, ╕, ╓, ╜, ╢, ╣, ╤ и ╬.\n",
         "KOI8-R"},
        {"Ukrainian", "# Посібник користувача\n\nЦя програма допомагає зібрати документи компанії в одному місці. Спершу відкрийте "
                      "вікно налаштувань і введіть ім'я користувача та назву відділу. Її дані зберігаються, доки ви їх не видалите.\n",
         "KOI8-U"},
    };
    for (const auto& c : cases) {
        const auto text = without_guillemets(c.text);
        try {
            const auto decoded = decode_document_text_noting(encoded(text, c.encoding));
            EXPECT_EQ(decoded.text, text) << c.name << " was read as " << decoded.encoding;
            EXPECT_EQ(decoded.replaced, 0u) << c.name;
        } catch (const DocumentEncodingError&) {
            ADD_FAILURE() << c.name << " is left out";
        }
    }
}

// A run no detector tells has each sequence beyond ASCII replaced whole: in
// a double-byte text the last character's ASCII second byte goes with it
// ("訖稱" in Big5 is 0xB0 0x57 0xBA 0xD9: never "�W�"); in a single-byte one
// the ASCII letters after an accented one stay. Escapes that read as
// nothing are dropped and counted.
TEST(TextEncoding, AnUntoldSequenceIsReplacedWhole) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string text;
    } cases[] = {
        // Big5, GBK and GB 18030 each read these ("訖稱", "癢嘿"): nothing
        // tells which.
        {"double-byte, an ASCII second byte", kReadme + "Name: \xB0\x57\xBA\xD9 \xB0\x57\xBA\xD9\n",
         kReadme + "Name: \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\n"},
        {"single-byte, letters after", kReadme + "Name: \x81t\x8Dx \x8F" "a.\n", kReadme + "Name: \xEF\xBF\xBDt\xEF\xBF\xBDx \xEF\xBF\xBD" "a.\n"},
        // Lone bytes each before an ASCII letter: Big5's "語法" (0xBB "y"
        // 0xAA "k") in a file with a Shift_JIS paragraph, whose code page
        // reads it as half-width katakana. Beside a paragraph told as
        // double-byte, the letters go with their bytes; beside a Latin one,
        // the same shape keeps them.
        {"lone bytes before ASCII ones, beside a double-byte paragraph", encoded(kJapanese, "SHIFT_JIS") + "\n## \xBB\x79\xAA\x6B\n",
         kJapanese + "\n## \xEF\xBF\xBD\xEF\xBF\xBD\n"},
        {"lone bytes before ASCII ones, beside a Latin paragraph", encoded(kFrench, "ISO-8859-1") + "\nName: \x81t\x8Dx\n",
         kFrench + "\nName: \xEF\xBF\xBDt\xEF\xBF\xBDx\n"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_document_text_noting(c.bytes);
        EXPECT_EQ(decoded.text, c.text) << c.name;
        EXPECT_GT(decoded.replaced, 0u) << c.name;
    }
    const auto broken = decode_document_text_noting(kReadme + "Note: \x1B$B!\n");
    EXPECT_EQ(broken.text.find('\x1B'), std::string::npos);
    EXPECT_EQ(broken.replaced, 1u);
    // A terminal's colour escape is no ISO-2022 escape: the UTF-8 file is read as it stands.
    const std::string coloured = "Build \x1B[32mpassed\x1B[0m — done\n";
    EXPECT_EQ(decode_document_text_noting(coloured).text, coloured);
}

// The sections of a GBK Markdown file and a UTF-16 text file are those of
// their text.
TEST(TextEncoding, SectionsOfEncodedFiles) {
    const auto gbk = project_document_sections("安装.md", encoded(kChinese, "GBK"));
    ASSERT_EQ(gbk.size(), 2u);
    EXPECT_EQ(gbk[0].title, "安装");
    EXPECT_EQ(gbk[0].body, "请先安装软件。");
    EXPECT_EQ(gbk[1].title, "配置");
    EXPECT_EQ(gbk[1].body, "打开设置，选择语言。");
    const auto utf16 = project_document_sections("notes.txt", "\xFF\xFE" + encoded("## 登录\n输入密码。\n", "UTF-16LE"));
    ASSERT_EQ(utf16.size(), 1u);
    EXPECT_EQ(utf16[0].title, "登录");
    EXPECT_EQ(utf16[0].body, "输入密码。");
}

}  // namespace text_encoding_test
}  // namespace qorva
