# bench_rip: rips a generated 12-track, 60-minute image whole and compares
# the throughput with a plain sequential read of the same .bin.
add_executable(bench_rip ${CMAKE_CURRENT_LIST_DIR}/bench_rip.cpp)
target_link_libraries(bench_rip PRIVATE tonvale_rip tonvale_discgen)
