/*
 * Drives a search bar through begin, type and end edits, asking its delegate before each state
 * change and passing each step to its display controller. The controller adds the result table
 * over the contents page on the first text and removes it when editing ends. The inner text field
 * and cancel button are created lazily as subviews.
 */
#include "platform/ui/search_bar.h"

#include "platform/core/thread.h"

void UISearchBar::setPlaceholder(std::string p) {
  NSAssertMainThread("UISearchBar");
  placeholder_ = std::move(p);
  searchField()->setPlaceholder(placeholder_);
}

std::shared_ptr<UITextField> UISearchBar::searchField() {
  // The field is made on first use and covers the bar's frame at that moment.
  if (!field_) {
    field_ = std::make_shared<UITextField>(CGRect{0, 0, frame().width, frame().height});
    addSubview(field_);
  }
  return field_;
}

void UISearchBar::setShowsCancelButton(bool show, bool) {
  NSAssertMainThread("UISearchBar");
  shows_cancel_ = show;
  if (show && !cancel_) {
    cancel_ = UIButton::buttonWithType(UIButtonTypeCustom);
    cancel_->setTitle("Cancel", UIControlStateNormal);
    cancel_->setFrame({frame().width - 60, 0, 60, frame().height});
    // Creating the field first keeps it ahead of the cancel button among the subviews.
    searchField();
    addSubview(cancel_);
  }
  if (cancel_) cancel_->setHidden(!show);
}

bool UISearchBar::beginEditing() {
  NSAssertMainThread("UISearchBar");
  if (editing_) return true;
  // Keeps the bar alive while the delegate and display run, in case they drop the last reference.
  auto keep = shared_from_this();
  auto d = delegate_.lock();
  if (d && !d->searchBarShouldBeginEditing(*this)) return false;
  editing_ = true;
  if (d) d->searchBarTextDidBeginEditing(*this);
  if (auto s = display_.lock()) s->began();
  return true;
}

void UISearchBar::typeText(std::string text) {
  NSAssertMainThread("UISearchBar");
  // Typing while not editing first begins editing, and a refused begin discards the text.
  if (!beginEditing()) return;
  text_ = std::move(text);
  searchField()->setText(text_);
  if (auto s = display_.lock()) s->textChanged(text_);
}

bool UISearchBar::endEditing() {
  NSAssertMainThread("UISearchBar");
  if (!editing_) return true;
  auto keep = shared_from_this();
  auto d = delegate_.lock();
  if (d && !d->searchBarShouldEndEditing(*this)) return false;
  editing_ = false;
  // Ending clears the text, so screenDetails shows the placeholder again.
  text_.clear();
  searchField()->setText("");
  if (auto s = display_.lock()) s->ended();
  return true;
}

std::string UISearchBar::screenDetails() const {
  return screenQuote(text_.empty() ? placeholder_ : text_);
}

std::shared_ptr<UISearchDisplayController> UISearchDisplayController::initWithSearchBar(
    std::shared_ptr<UISearchBar> bar, std::shared_ptr<UIViewController> contents) {
  std::shared_ptr<UISearchDisplayController> s(new UISearchDisplayController);
  s->bar_ = std::move(bar);
  s->contents_ = contents;
  s->results_ = std::make_shared<UITableView>();
  // Only a weak link goes back to the controller, so the pair forms no ownership cycle.
  if (s->bar_) s->bar_->display_ = s;
  return s;
}

void UISearchDisplayController::setSearchResultsDataSource(std::weak_ptr<UITableViewDataSource> d) {
  results_->setDataSource(std::move(d));
}

void UISearchDisplayController::setSearchResultsDelegate(std::weak_ptr<UITableViewDelegate> d) {
  results_->setDelegate(std::move(d));
}

void UISearchDisplayController::began() { active_ = true; }

void UISearchDisplayController::textChanged(const std::string& text) {
  auto keep = shared_from_this();
  auto contents = contents_.lock();
  // The result list covers the page once there is text to match.
  if (contents && !results_->superview()) contents->view()->addSubview(results_);
  auto d = delegate_.lock();
  // With no delegate the list reloads on every text change.
  if (!d || d->shouldReloadTableForSearchString(*this, text)) results_->reloadData();
}

void UISearchDisplayController::ended() {
  active_ = false;
  results_->removeFromSuperview();
}
