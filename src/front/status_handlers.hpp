#pragma once

#include "front/conf.hpp"
#include "front/router.hpp"

namespace orbisk::front {

/// Answers with the status document: 200 with the document in the envelope, or 500 with
/// "获取系统状态失败: " and the failing probe's message. The sampling window runs on a timer and
/// the blocking probe work on the worker pool, so the request holds no thread while it waits.
void Stat(Context& ctx);

/// The only handler of /stat after the recovery handler: the key check with its own console
/// label, then Stat; a wrong key is answered at once, without sampling.
void StatWithInlineKeyCheck(Context& ctx, const Conf& conf);

}  // namespace orbisk::front
