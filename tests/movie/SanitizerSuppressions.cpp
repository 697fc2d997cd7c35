// Reports about the encoder libraries themselves, which are not built with sanitizers.
//
// libx265 3.5 never frees a few buffers its frame filter allocates when an encoder opens
// (x265::FrameFilter::init). Its worker threads synchronise through atomics in code that
// ThreadSanitizer cannot see, so the block copies it makes through intercepted memcpy and
// memset look like races between its own threads.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libx265.so\n";
}
