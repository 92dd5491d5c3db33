// The reasons an extraction run gives for how it ended, and their codes.
// The run keeps the reason as one text ("；" between its parts); the view
// reads each part back into a message code with its values, so the
// interface words the reason in its own language and a row kept before
// reads the same as a new one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realtime/localized_message.hpp"

namespace qorva::extraction {

// The default model exists but has no key for its provider on another host.
inline constexpr std::string_view kNoModelKeyReason = "默认模型未设置 API 密钥，未发送资料，已使用规则模式";
// The model could not give a result; the rules did.
inline constexpr std::string_view kRuleFallbackReason = "模型萃取不可用，已使用规则模式";
inline constexpr std::string_view kTaskFailedReason = "萃取任务异常终止";
inline constexpr std::string_view kCancelledReason = "任务已取消";
// The material's reading, once it ended, held nothing readable.
inline constexpr std::string_view kNoContextReason = "需求资料中没有可读的内容";
// The run's work or its end met a full data disk.
inline constexpr std::string_view kDiskFullReason = "数据盘已满，萃取未能完成";
// Between the parts of a reason.
inline constexpr std::string_view kReasonSeparator = "；";

// One message a part of `reason`, in order, each with its English words as
// the fallback; empty when any part is not one the run writes (the text is
// then shown as it stands).
std::vector<LocalizedMessage> extraction_reason_messages(std::string_view reason);

// The code of a chunk's failure as the model client or the answer reader
// words it ("model rejected the API key", "model returned HTTP 503: <answer>"),
// the outside text after the colon kept as the "detail" value; none for
// any other text.
std::optional<LocalizedMessage> chunk_failure_message(std::string_view reason);

}  // namespace qorva::extraction
