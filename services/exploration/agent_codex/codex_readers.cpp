/*
 * Keeps the agent's output line by line and sends notes for standard output events as they arrive.
 * A standard output line is stored under mutex_ first; parsing, masking and sending happen after
 * that lock is released. Once a reader has ended, further lines are ignored, but the text kept so
 * far stays readable.
 */
#include "services/exploration/agent_codex/codex_readers.hpp"

#include "core/text.hpp"
#include "services/agent/codex_launch.hpp"

namespace qorva::exploration {

void CodexStdoutReader::on_line(std::string_view line) {
    CodexProgressSender sender;
    {
        const std::lock_guard lock(mutex_);
        if (ended_) return;
        if (!is_valid_utf8(line)) {
            ended_ = true;
            sender_ = nullptr;
            return;
        }
        // Tested before the line is added, so the last line is kept whole even if it passes the
        // limit.
        if (text_.size() <= kKeepLimit) {
            text_ += line;
            text_ += '\n';
        }
        // The copy lets this line's note go out even if on_end releases the member meanwhile.
        sender = sender_;
    }
    const auto trimmed = trim_white_space(line);
    if (trimmed.empty() || !sender) return;
    Json event;
    try {
        event = parse_json_strict(trimmed);
    } catch (const std::exception&) {
        return;
    }
    auto note = codex_event_progress_text(event, root_);
    if (!note) return;
    if (secrets_) {
        // Read again for every note: the agent caches sign-in values as it
        // goes. Secrets that cannot be read leave the note unsaid.
        std::vector<std::string> secrets;
        try {
            secrets = secrets_();
        } catch (const std::exception&) {
            return;
        }
        const std::lock_guard lock(index_mutex_);
        if (secrets != indexed_) {
            index_ = SecretIndex(secrets);
            indexed_ = std::move(secrets);
        }
        // The first note only showed that the event is worth the secret lookup; after any masking
        // it is built again from the masked event.
        if (mask_json_texts(event, index_, MaskStyle::Reading) > 0) note = codex_event_progress_text(event, root_);
        if (!note) return;
    }
    send_progress_note(sender, std::move(*note));
}

void CodexStdoutReader::on_end() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    sender_ = nullptr;
}

std::string CodexStdoutReader::collected() const {
    const std::lock_guard lock(mutex_);
    return text_;
}

void CodexStderrReader::on_line(std::string_view line) {
    const std::lock_guard lock(mutex_);
    if (ended_) return;
    if (!is_valid_utf8(line)) {
        ended_ = true;
        return;
    }
    const auto trimmed = trim_white_space(line);
    if (trimmed.empty() || agent::is_ignorable_codex_log_line(trimmed)) return;
    if (text_.size() <= kKeepLimit) {
        text_ += trimmed;
        text_ += '\n';
    }
}

std::string CodexStderrReader::collected() const {
    const std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace qorva::exploration
