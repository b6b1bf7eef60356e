arbolyx_fuzz(fuzz_morphml LIBS arbolyx_analysis SECONDS 10)
