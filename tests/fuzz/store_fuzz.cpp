// Study stores opened from any file: a file that is no study store is refused with its name,
// and every read of one that opens either answers or says what it could not read, however
// the database inside is damaged or what its schema holds.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dorov/study/store.h"
#include "fuzz.h"

namespace {

// Each answer of a store is a value or a problem that names the store.
template <typename Answer>
void Check(const Answer& answer, const std::string& path) {
  if (!answer)
    FUZZ_CHECK(answer.problem().message.find(path) != std::string::npos,
               "a problem names the store");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("dorov-store-fuzz-" + std::to_string(::getpid()) + ".sqlite"))
                                      .string();
  const auto remove = [] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      std::remove((path + suffix).c_str());
  };
  remove();
  const std::string_view bytes = FuzzBytes(data, size);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  {
    base::Result<Store> store = Store::Open(path);
    if (!store) {
      FUZZ_CHECK(store.problem().message.find(path) != std::string::npos,
                 "a refused store is named");
    } else {
      Check(store->StudyKeys(), path);
      Check(store->Parameters(), path);
      Check(store->Points(), path);
      Check(store->CityCount(), path);
      Check(store->ExperimentCount(), path);
      Check(store->PointsWithExperiments(), path);
      Check(store->UnfinishedPoints(), path);
      Check(store->Replications(1), path);
      Check(store->HolderCounts(1, 100, 10), path);
      Check(store->PointStatus(1), path);
    }
  }
  remove();
  return 0;
}
