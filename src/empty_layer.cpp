// Stands in for a layer that has no sources of its own yet.
namespace orbisk {
void empty_layer_anchor() {}
}  // namespace orbisk
