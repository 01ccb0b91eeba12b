# pipeline_bench: a rip worker and an encode worker over a generated 12-track,
# 40-minute image at CBR 128, whole tracks, against its floor measured in the
# same run: ripping the first track alone plus encoding every track one after
# another. Run: <build>/bin/pipeline_bench [minutes [rounds]]
add_executable(pipeline_bench ${CMAKE_CURRENT_LIST_DIR}/bench_pipeline.cpp)
target_link_libraries(pipeline_bench PRIVATE tonvale_pipeline tonvale_bench_run)
add_dependencies(pipeline_bench lame_enc)
