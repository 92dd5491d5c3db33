// Text in the encodings writers' tools save it in, made by glibc's iconv
// from UTF-8, and paragraphs of realistic length in several languages: an
// encoding detector needs a paragraph or two, as real files give it.
#pragma once

#include <string>

#include <iconv.h>

#include <gtest/gtest.h>

namespace qorva::testing {

// `text` (UTF-8) in `encoding`, by glibc's iconv.
inline std::string encoded(const std::string& text, const char* encoding) {
    // Both iconv results are checked with EXPECT because the ASSERT macros return void and do not
    // compile in a function that returns a string.
    const iconv_t converter = ::iconv_open(encoding, "UTF-8");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << encoding;
    // Four bytes per input byte covers ASCII text going to UTF-32, and the 8 leave room for a byte
    // order mark: "abc" gets 20 bytes and needs 16 with the mark.
    std::string out(text.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size(), out_left = out.size();
    char* to = out.data();
    EXPECT_NE(::iconv(converter, &in, &in_left, &to, &out_left), static_cast<std::size_t>(-1)) << encoding;
    ::iconv_close(converter);
    // iconv counts out_left down as it writes, so this cuts the unused tail of NULs: 20 bytes with
    // 4 left gives 16.
    out.resize(out.size() - out_left);
    return out;
}


// Mixes kana with kanji and has full-width punctuation and corner brackets.
inline const std::string kJapanese =
    "# 利用者ガイド\n\n"
    "このアプリケーションは、社内の文書を一か所にまとめて管理するための道具です。最初に設定画面を開き、利用者の名前と所属する部署を入力してください。名前を保存すると、次回からは自動的にログインできるようになります。\n\n"
    "## 文書の登録\n\n"
    "新しい文書を登録するには、画面右上の「追加」ボタンを押します。ファイルを選んで題名を付け、公開する範囲を決めてから保存してください。登録した文書は一覧に表示され、検索欄から名前や内容で探すことができます。\n";
// Hangul with ASCII spaces, commas and full stops.
inline const std::string kKorean =
    "# 사용자 안내서\n\n"
    "이 프로그램은 회사의 문서를 한곳에 모아 관리하기 위한 도구입니다. 처음에는 설정 화면을 열고 사용자의 이름과 소속 부서를 입력하십시오. 이름을 저장하면 다음부터는 자동으로 로그인할 수 있습니다.\n\n"
    "## 문서 등록\n\n"
    "새 문서를 등록하려면 화면 오른쪽 위의 추가 단추를 누릅니다. 파일을 고르고 제목을 붙인 다음 공개 범위를 정하고 저장하십시오. 등록한 문서는 목록에 나타나며 검색 창에서 이름이나 내용으로 찾을 수 있습니다.\n";
// Says much the same as the simplified text below, but with traditional characters and corner
// brackets as quotes.
inline const std::string kTraditionalChinese =
    "# 使用者指南\n\n"
    "這個應用程式是用來把公司的文件集中在一個地方管理的工具。第一次使用時，請先打開設定畫面，輸入使用者的名稱和所屬的部門。儲存名稱之後，下次就可以自動登入。\n\n"
    "## 登錄文件\n\n"
    "要登錄新的文件，請按下畫面右上角的「新增」按鈕。選擇檔案並加上標題，決定公開的範圍之後再儲存。登錄的文件會顯示在清單中，可以從搜尋欄用名稱或內容來尋找。\n";
inline const std::string kSimplifiedChinese =
    "# 用户指南\n\n"
    "这个应用程序是用来把公司的文件集中在一个地方管理的工具。第一次使用时，请先打开设置画面，输入用户的名称和所属的部门。保存名称之后，下次就可以自动登录。\n\n"
    "## 登记文件\n\n"
    "要登记新的文件，请按下画面右上角的“新增”按钮。选择文件并加上标题，决定公开的范围之后再保存。登记的文件会显示在列表中，可以从搜索栏用名称或内容来查找。\n";
// Holds guillemets, which some Cyrillic character sets such as KOI8-R lack.
inline const std::string kRussian =
    "# Руководство пользователя\n\n"
    "Это приложение помогает собрать документы компании в одном месте и управлять ими. Сначала откройте окно настроек и введите имя пользователя и название отдела. После сохранения имени вход в систему будет выполняться автоматически.\n\n"
    "## Добавление документов\n\n"
    "Чтобы добавить новый документ, нажмите кнопку «Добавить» в правом верхнем углу экрана. Выберите файл, задайте заголовок, определите круг читателей и сохраните изменения. Добавленные документы появляются в списке, и их можно найти по названию или содержанию.\n";
// Mostly ASCII; the accented letters and guillemets all exist in ISO-8859-1.
inline const std::string kFrench =
    "# Guide de l'utilisateur\n\n"
    "Cette application permet de réunir les documents de l'entreprise en un seul endroit et de les gérer facilement. Ouvrez d'abord la fenêtre des réglages et saisissez le nom de l'utilisateur ainsi que le service auquel il appartient. Après l'enregistrement du nom, la connexion se fera automatiquement.\n\n"
    "## Ajout de documents\n\n"
    "Pour ajouter un nouveau document, appuyez sur le bouton « Ajouter » en haut à droite de l'écran. Choisissez le fichier, donnez-lui un titre, décidez qui pourra le lire, puis enregistrez. Les documents ajoutés apparaissent dans la liste et peuvent être retrouvés par leur nom ou leur contenu.\n";
// English whose one non-ASCII character is the em dash, used three times, so little tells the
// encodings apart.
inline const std::string kReadme =
    "# Widget — a small tool\n\n"
    "Widget reads your notes and writes them back as tidy pages — nothing more, nothing less. It runs on Linux, macOS and Windows.\n\n"
    "## Install\n\n"
    "Download the archive, unpack it and put the `widget` binary on your path. On first start it asks for a folder — pick the one that holds your notes.\n";

// iconv fails on a character the target encoding lacks, so text with guillemets needs this before
// encoded() can take it to such an encoding.
inline std::string without_guillemets(std::string text) {
    for (const std::string mark : {"«", "»"}) {
        // A mark is two bytes in UTF-8 and its replacement one. The search can resume at the same
        // place because a plain quote never matches a mark.
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.replace(at, mark.size(), "\"");
    }
    return text;
}

}  // namespace qorva::testing
