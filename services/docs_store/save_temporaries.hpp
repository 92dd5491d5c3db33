// The temporary files a save leaves beside its target when the process ends
// between writing one and renaming it into place (killed, a power cut).
#pragma once

#include <cstddef>
#include <filesystem>

#include "core/app_state.hpp"

namespace qorva::docs_store {

// Removes, below the docs folder `docs_root` reached as every writer reaches
// it (no link on the way, none followed below it, no other file system
// entered), each regular file whose name is one the atomic writer gave its
// temporary, its mark proving it ("5.md.tmp.<pid>.<n>.<mark>"), and whose
// writing process is gone: not this one, nor any process still running
// under that id. A name of that shape without the mark is kept. The number
// removed.
std::size_t remove_save_temporaries(const std::filesystem::path& docs_root);

// The same for every product's docs folder, in the background, each in its
// folder's lane: a share that does not answer keeps the start waiting for
// nothing, and its folder is swept whenever it answers.
void sweep_save_temporaries(const AppState& state);

}  // namespace qorva::docs_store
