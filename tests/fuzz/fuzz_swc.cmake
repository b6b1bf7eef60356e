arbolyx_fuzz(fuzz_swc LIBS arbolyx_core_tree SECONDS 10)
