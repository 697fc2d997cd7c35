#pragma once

#include <string>

// Path pieces as the diskettes and volumes name themselves after their files.

// The file name of a path: everything after its last slash.
inline std::string FileName(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name without its last extension.
inline std::string WithoutExtension(const std::string& name)
{
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The last component of a path, trailing slashes ignored: "/a/b/" gives "b".
inline std::string LastPathComponent(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path.substr(path.rfind('/') + 1);
}
