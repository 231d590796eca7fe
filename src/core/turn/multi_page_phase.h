#pragma once
// The phase of a multi-page web request, as the request-spec validation
// judges it: which kind of work the next turn should do.
#include "core/common/name_table.h"

namespace zelo::turn {

enum class MultiPagePhase { Default, Skeleton, Fill, Validate, Repair };
inline constexpr common::NameTable<MultiPagePhase, 5> kMultiPagePhaseNames{{
    {MultiPagePhase::Default, "default"},
    {MultiPagePhase::Skeleton, "skeleton"},
    {MultiPagePhase::Fill, "fill"},
    {MultiPagePhase::Validate, "validate"},
    {MultiPagePhase::Repair, "repair"},
}};
constexpr const auto& name_table(MultiPagePhase) { return kMultiPagePhaseNames; }

}  // namespace zelo::turn
