# What the coordination and whole-disc benchmarks share.
add_library(tonvale_bench_run STATIC ${CMAKE_CURRENT_LIST_DIR}/bench_run.cpp)
target_include_directories(tonvale_bench_run PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tonvale_bench_run PUBLIC tonvale_coordination tonvale_discgen)

# coordination_bench: the Coordinator driven without a window over a generated
# 12-track, 40-minute image at CBR 128, whole tracks, against the floor of the
# design measured in the same run. Run: <build>/bin/coordination_bench
# [minutes [rounds]]. The peak memory of the real program with its window
# open during a rip: tools/bench/bench_window.sh <build>.
add_executable(coordination_bench ${CMAKE_CURRENT_LIST_DIR}/bench_coordination.cpp)
target_link_libraries(coordination_bench PRIVATE tonvale_bench_run)
add_dependencies(coordination_bench lame_enc)
