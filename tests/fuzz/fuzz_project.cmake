arbolyx_fuzz(fuzz_project LIBS arbolyx_core_images SECONDS 10)
