// Linked into the toolkit's LV2 description helper, which loads the plug-in once at build time to
// write its Turtle files. In sanitizer builds the plug-in's process-wide objects (element types,
// registries) are still alive when the helper returns from main; that is not a leak of the
// plug-in, so the helper does not report it.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
