#pragma once

#include <string>
#include <vector>

// What a machine that found no ROM image of its own tells its user: the image its model
// needs and the folder it belongs in, then each motherboard ROM image among the candidates
// that it passed over, named as another model's or as a revision no model takes.
std::string MissingROMText(int model, const std::vector<std::string>& candidates);
