#include "tests/support/Fixtures.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>

namespace quenby::test {

std::filesystem::path FixturesDir()
{
    if (const char* env = std::getenv("QUENBY_FIXTURES"); env && *env)
        return env;
    return QUENBY_DEFAULT_FIXTURES;
}

std::filesystem::path FindFixture(const std::string& relative)
{
    std::filesystem::path path = FixturesDir() / relative;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error))
        return path;
    return {};
}

bool MissingFixturesFail()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::filesystem::path TestTempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    if (!tmp || !*tmp)
        throw std::runtime_error("TMPDIR is not set: tests run through their own main");
    return tmp;
}

std::filesystem::path SourceDir()
{
    return QUENBY_SOURCE_DIR;
}

std::filesystem::path CopyFixture(const std::string& relative, const std::string& newName)
{
    std::filesystem::path source = FindFixture(relative);
    if (source.empty())
        throw std::runtime_error("missing fixture " + relative);
    std::filesystem::path target =
        TestTempDir() / (newName.empty() ? source.filename().string() : newName);
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    if (::chmod(target.c_str(), 0644) != 0)
        throw std::runtime_error("cannot chmod " + target.string());
    return target;
}

} // namespace quenby::test
