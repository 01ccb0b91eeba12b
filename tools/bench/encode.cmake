# bench_encode: Mp3Encoder against libmp3lame called directly with the same
# settings, on a generated 5-minute track. Run: <build>/bin/bench_encode [reps]
pkg_check_modules(LAME REQUIRED IMPORTED_TARGET lame)
add_executable(bench_encode ${CMAKE_CURRENT_LIST_DIR}/bench_encode.cpp)
target_link_libraries(bench_encode PRIVATE tonvale_encode tonvale_rip PkgConfig::LAME)
add_dependencies(bench_encode lame_enc)
