/*
 * Words the client's messages in Chinese or English. A ClientText holds only a message and its
 * values; word picks the template pair from wording_of, takes the side for the requested language
 * and fills the numbered placeholders. The language comes from a tag, given directly or read from
 * the locale variables.
 */
#include "client/client_text.hpp"

#include <cstdlib>

#include <fmt/args.h>
#include <fmt/format.h>

namespace qorva::client {
namespace {

// The views point at string literals, so a Wording can be copied and returned freely.
struct Wording {
    std::string_view chinese;
    std::string_view english;
};

// Both templates of a pair must use the same placeholder numbers, because one list of values fills
// either. The switch has no default, which lets a compiler warn when a new message lacks its case.
Wording wording_of(ClientMessage message) {
    switch (message) {
        case ClientMessage::StartFailedTitle: return {"Qorva 启动失败", "Qorva could not start"};
        case ClientMessage::PortUnavailable: return {"无法选择本地端口：{0}", "Cannot choose a local port: {0}"};
        case ClientMessage::ServerMissing: return {"找不到本地服务：{0}", "Cannot find the local server: {0}"};
        case ClientMessage::ServerStartFailed: return {"无法启动本地服务：{0}", "Cannot start the local server: {0}"};
        case ClientMessage::ServerWaitFailed:
            return {"等待本地服务失败：{0}", "Waiting for the local server failed: {0}"};
        case ClientMessage::ServerNotHealthy:
            return {"本地服务未能在 {0} 秒内启动（{1}）", "The local server did not start within {0} s ({1})"};
        case ClientMessage::ServerExited: return {"本地服务已退出（{0}）", "The local server exited ({0})"};
        case ClientMessage::ServerExitedSaying:
            return {"本地服务已退出（{0}）：{1}", "The local server exited ({0}): {1}"};
        case ClientMessage::WindowFailed: return {"无法打开 Qorva 窗口：{0}", "Cannot open the Qorva window: {0}"};
        case ClientMessage::OnlyLocalExports:
            return {"只允许保存本地服务导出的文件。", "Only files exported by the local server can be saved."};
        case ClientMessage::DownloadAddressInvalid:
            return {"下载地址无效：{0}", "The download address is not valid: {0}"};
        case ClientMessage::DownloadFailed: return {"下载导出文件失败：{0}", "Downloading the export failed: {0}"};
        case ClientMessage::ReadFailed: return {"读取导出文件失败：{0}", "Reading the export failed: {0}"};
        case ClientMessage::DownloadStatus:
            return {"下载导出文件失败（HTTP {0}）", "Downloading the export failed (HTTP {0})"};
        case ClientMessage::WriteFailed: return {"写入导出文件失败：{0}", "Writing the export file failed: {0}"};
        case ClientMessage::SaveLocationInvalid: return {"保存路径无效：{0}", "The save location is not valid: {0}"};
    }
    return {"", ""};
}

}  // namespace

ClientLanguage language_from_tag(std::string_view tag) {
    // The third character must be a separator, so "ZH_tw" is Chinese but "zho" is English.
    const bool chinese = tag.size() >= 2 && (tag[0] == 'z' || tag[0] == 'Z') && (tag[1] == 'h' || tag[1] == 'H') &&
                         (tag.size() == 2 || tag[2] == '-' || tag[2] == '_' || tag[2] == '.' || tag[2] == '@');
    return chinese ? ClientLanguage::Chinese : ClientLanguage::English;
}

ClientLanguage language_from_environment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first non-empty variable decides alone: LC_ALL=C with LANG=zh_CN.UTF-8 gives
        // English.
        if (value != nullptr && *value != '\0') return language_from_tag(value);
    }
    return ClientLanguage::English;
}

std::string word(const ClientText& text, ClientLanguage language) {
    const Wording wording = wording_of(text.message);
    fmt::dynamic_format_arg_store<fmt::format_context> values;
    for (const auto& value : text.values) values.push_back(value);
    return fmt::vformat(language == ClientLanguage::Chinese ? wording.chinese : wording.english, values);
}

}  // namespace qorva::client
