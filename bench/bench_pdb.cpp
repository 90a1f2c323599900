// How long the device database takes on a real user's export (3886 tracks, 720 pages): a full
// parse, and the editor's append to a playlist, which parses the file again each time.

#include <benchmark/benchmark.h>

#include "djcore/common/atomic_file.hpp"
#include "djcore/pioneerdb/pdbwrite.hpp"
#include "djcore/pioneerdb/rbpdb/edit.hpp"
#include "djcore/pioneerdb/templates.hpp"

namespace {

using namespace djcore::pioneerdb;

const std::string& big_export() {
    static const std::string bytes =
        djcore::read_file(std::string(KORVEL_SOURCE_DIR) +
                          "/../shared/fixtures/pioneer/rekordcrate/pdb/num_rows/export.pdb");
    return bytes;
}

void BM_ParseBigExport(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(rbpdb::Database::from_bytes(big_export()).tables().size());
}
BENCHMARK(BM_ParseBigExport)->Unit(benchmark::kMillisecond);

void BM_AddPlaylistOf100ToBigExport(benchmark::State& state) {
    for (auto _ : state) {
        rbpdb::PdbEditor ed(big_export());
        const std::uint32_t list = ed.create_playlist("Bench");
        for (std::uint32_t i = 1; i <= 100; ++i) ed.add_to_playlist(list, i);
        benchmark::DoNotOptimize(ed.to_bytes().size());
    }
}
BENCHMARK(BM_AddPlaylistOf100ToBigExport)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_WriteTemplates(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(template_rb_pdb().size() + template_rb_ext_pdb().size());
}
BENCHMARK(BM_WriteTemplates)->Unit(benchmark::kMicrosecond);

}  // namespace
