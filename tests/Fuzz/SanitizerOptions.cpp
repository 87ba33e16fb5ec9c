// Sanitizer settings of the fuzz programs: one allocation larger than this is a reader that
// trusted a length from its input, and is reported as an error instead of being attempted.
extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=256:allocator_may_return_null=0";
}
