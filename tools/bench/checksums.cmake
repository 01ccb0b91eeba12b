# bench_checksums: the track checksums (CRC32, AccurateRip v1/v2) over audio in
# memory, fed in the rip's chunks; throughput in MB/s.
find_package(ZLIB REQUIRED)
pkg_check_modules(BENCH_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
add_executable(bench_checksums ${CMAKE_CURRENT_LIST_DIR}/bench_checksums.cpp)
target_link_libraries(bench_checksums PRIVATE tonvale_rip ZLIB::ZLIB PkgConfig::BENCH_DEFLATE)
