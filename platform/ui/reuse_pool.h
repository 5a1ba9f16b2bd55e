// Cells that scrolled out or were reloaded wait here, by reuse name, until
// their list asks for one again.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

template <class Cell>
using ReusePool = std::map<std::string, std::vector<std::shared_ptr<Cell>>>;

// The last cell put back under `id`, taken out; none when there is none.
template <class Cell>
std::shared_ptr<Cell> takeReusable(ReusePool<Cell>& pool, const std::string& id) {
  auto it = pool.find(id);
  if (it == pool.end() || it->second.empty()) return nullptr;
  auto cell = std::move(it->second.back());
  it->second.pop_back();
  return cell;
}
