// The tree texts of step lists, pipelines and if-else passes. Rendering is separate from running.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "transpiler/pass.h"

namespace om {

std::string render_steps(StepSpan steps, size_t indent);
// "{indent}🛢️ {name}  \n{steps at indent + 2}".
std::string render_pipeline(const Pipeline& pipeline, size_t indent);
// The tree of an if-else pass: the title line with the name, the header of both branches and the
// two branch renderings side by side. Counts that would go negative (a wide name, an empty then
// branch) are taken as 0.
std::string render_if_else(std::string_view name, StepSpan then_steps, StepSpan else_steps);
// Terminal columns of the text by the Unicode width rules: East Asian wide characters and emoji
// two (a text-default emoji followed by U+FE0F too), combining marks, variation selectors and
// zero-width joiners none, everything else one. Malformed bytes count one each.
size_t display_width(std::string_view text);
// The text followed by the spaces its display width falls short of `width`.
std::string pad_to_width(std::string_view text, size_t width);

}  // namespace om
