// Record searches of the scripted SDK.
#include <cstring>

#include "sdk/interface/sdk_result_codes.h"
#include "tests/app/support/fake_sdk.h"

namespace app_test {

// Each open query's state: its own item list, the index of the next item to hand out, and whether
// it was closed. Queries stay listed after closing, so their pointers stay valid as handles.
struct FakeSdk::record_query_t {
  std::vector<pu_record_item> items;
  size_t next = 0;
  bool closed = false;
};

void FakeSdk::setRecordItems(std::vector<pu_record_item> items) {
  std::lock_guard<std::mutex> l(m_);
  record_items_ = std::move(items);
}

std::vector<FakeSdk::RecordQuery> FakeSdk::recordQueries() const {
  std::lock_guard<std::mutex> l(m_);
  return record_query_log_;
}

int FakeSdk::openRecordQueries() const {
  std::lock_guard<std::mutex> l(m_);
  int n = 0;
  // Closed queries stay in the list, so only the unclosed ones are counted.
  for (auto& q : record_queries_) n += q->closed ? 0 : 1;
  return n;
}

int FakeSdk::pu_open_record_query(void* session, const pu_record_query_param* param,
                                  void** out_query) {
  const Step step = begin("pu_open_record_query");
  if (!param || !out_query) return SDK_ERR_ARGUMENT;
  int code = 0;
  if (!device_of(session, &code)) return code;
  std::lock_guard<std::mutex> l(m_);
  RecordQuery q;
  q.session = session;
  q.channel = param->channel;
  q.recordType = param->record_type;
  q.searchMode = param->search_mode;
  // The field may be full with no terminator, so strnlen keeps the copy inside the field.
  q.startTime.assign(param->start_time, strnlen(param->start_time, sizeof(param->start_time)));
  q.endTime.assign(param->end_time, strnlen(param->end_time, sizeof(param->end_time)));
  // The query is logged before the scripted result is checked, so a failed open still shows in
  // recordQueries().
  record_query_log_.push_back(q);
  // A scripted failure returns before any query is made, leaving *out_query unset.
  if (step.result != 0) return step.result;
  auto query = std::make_shared<record_query_t>();
  // The items are copied at open, so a later setRecordItems does not change queries already open.
  query->items = record_items_;
  record_queries_.push_back(query);
  *out_query = query.get();
  return 0;
}

int FakeSdk::pu_get_record_item(void* query, pu_record_item* item) {
  // The step's scripted result is ignored here.
  begin("pu_get_record_item");
  if (!query || !item) return SDK_ERR_ARGUMENT;
  std::lock_guard<std::mutex> l(m_);
  for (auto& q : record_queries_) {
    if (q.get() != query) continue;
    if (q->closed) return -1;
    // With two items, calls give item 0, then item 1, then SDK_ERR_NO_MORE on every later call.
    if (q->next >= q->items.size()) return SDK_ERR_NO_MORE;
    *item = q->items[q->next++];
    return 0;
  }
  return SDK_ERR_ARGUMENT;
}

int FakeSdk::pu_close_record_query(void* query, int) {
  const Step step = begin("pu_close_record_query");
  if (!query) return SDK_ERR_ARGUMENT;
  std::lock_guard<std::mutex> l(m_);
  for (auto& q : record_queries_)
    if (q.get() == query) {
      // A second close gives -1; the first marks the query closed even when the scripted result it
      // returns is an error.
      if (q->closed) return -1;
      q->closed = true;
      return step.result;
    }
  return SDK_ERR_ARGUMENT;
}

}  // namespace app_test
