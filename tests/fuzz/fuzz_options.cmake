arbolyx_fuzz(fuzz_options LIBS arbolyx_analysis SECONDS 10)
