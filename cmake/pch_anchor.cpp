// The shared precompiled header needs one translation unit to be built from.
namespace qorva::build {
int pch_anchor() { return 0; }
}  // namespace qorva::build
