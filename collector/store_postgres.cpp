// Stands in for the PostgreSQL store until it is built: a configuration that
// names one is accepted, and the collector says at start why it cannot use it.
#include "store.h"

namespace collector {
namespace {
class AbsentPostgresStore : public Store {
public:
    bool Open(std::string &why) override {
        why = "this collector was built without PostgreSQL";
        return false;
    }
    bool Commit(std::vector<Record> const &, std::string &why) override { return Open(why); }
    bool LastData(std::string const &, std::uint8_t, std::vector<std::uint8_t> &, bool &found,
                  std::string &why) override {
        found = false;
        return Open(why);
    }
    std::string Describe() const override { return "postgres"; }
};
}  // namespace

std::unique_ptr<Store> MakePostgresStore(std::string const &, std::string const &) {
    return std::make_unique<AbsentPostgresStore>();
}

}  // namespace collector
