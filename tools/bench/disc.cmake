# disc_bench: the measurements of our own side in the whole-disc benchmark
# (tools/bench/bench_disc.sh): the floor of the design on a disc image, and
# the Coordinator over a simulated drive slowed to a multiple of realtime.
add_executable(disc_bench ${CMAKE_CURRENT_LIST_DIR}/bench_disc.cpp)
target_link_libraries(disc_bench PRIVATE tonvale_bench_run)
add_dependencies(disc_bench lame_enc)
