// Tests ask for more memory than there is, to see the run end as out of
// memory; the address sanitizer is to answer such a request with no memory,
// as the system's own allocator does, instead of ending the test.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
