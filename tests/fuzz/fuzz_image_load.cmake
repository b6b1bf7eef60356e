arbolyx_fuzz(fuzz_image_load LIBS arbolyx_core_images SECONDS 10)
