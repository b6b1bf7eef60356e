arbolyx_fuzz(fuzz_autotrace LIBS arbolyx_core_tracing SECONDS 10)
