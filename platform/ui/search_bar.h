// A search field and the presentation that shows its matches in a list of
// their own. The field is driven the way a user edits it: begin, type, end.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/image.h"
#include "platform/ui/table.h"

class UISearchBar;
class UISearchDisplayController;
class UIViewController;

// Asked by UISearchBar before editing starts and ends; a false answer leaves the editing state
// unchanged, and the did-begin call follows only a granted start.
struct UISearchBarDelegate {
  virtual ~UISearchBarDelegate() = default;
  virtual bool searchBarShouldBeginEditing(UISearchBar&) { return true; }
  virtual void searchBarTextDidBeginEditing(UISearchBar&) {}
  virtual bool searchBarShouldEndEditing(UISearchBar&) { return true; }
};

struct UISearchDisplayDelegate {
  virtual ~UISearchDisplayDelegate() = default;
  // True: the result list is reloaded.
  virtual bool shouldReloadTableForSearchString(UISearchDisplayController&, const std::string&) {
    return true;
  }
  virtual bool shouldReloadTableForSearchScope(UISearchDisplayController&, int64_t) { return true; }
};

enum UITextAutocapitalizationType {
  UITextAutocapitalizationTypeNone = 0,
  UITextAutocapitalizationTypeSentences = 2
};

class UISearchBar : public UIView {
 public:
  using UIView::UIView;
  const std::string& text() const { return text_; }
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p);
  UITextAutocapitalizationType autocapitalizationType() const { return autocap_; }
  void setAutocapitalizationType(UITextAutocapitalizationType t) { autocap_ = t; }
  std::shared_ptr<UIImage> backgroundImage() const { return background_image_; }
  void setBackgroundImage(std::shared_ptr<UIImage> i) { background_image_ = std::move(i); }
  void setDelegate(std::weak_ptr<UISearchBarDelegate> d) { delegate_ = std::move(d); }
  bool showsCancelButton() const { return shows_cancel_; }
  void setShowsCancelButton(bool show, bool animated);
  // The inner text field comes first, then the cancel button while shown.
  std::shared_ptr<UITextField> searchField();
  std::shared_ptr<UIButton> cancelButton() const { return cancel_; }
  bool isEditing() const { return editing_; }

  // The user's edits. False when the delegate refused.
  bool beginEditing();
  void typeText(std::string text);
  bool endEditing();

  std::string kind() const override { return "searchbar"; }
  std::string screenDetails() const override;

 private:
  friend class UISearchDisplayController;
  std::string text_, placeholder_;
  UITextAutocapitalizationType autocap_ = UITextAutocapitalizationTypeSentences;
  std::shared_ptr<UIImage> background_image_;
  std::weak_ptr<UISearchBarDelegate> delegate_;
  // Set by UISearchDisplayController::initWithSearchBar, and weak because the controller holds the
  // bar strongly.
  std::weak_ptr<UISearchDisplayController> display_;
  // Made lazily by searchField(), which also adds it as a subview.
  std::shared_ptr<UITextField> field_;
  // Created on the first request to show it, and afterwards only hidden or shown.
  std::shared_ptr<UIButton> cancel_;
  bool shows_cancel_ = false;
  // Set only by a begin the delegate allowed, and endEditing clears it along with the text.
  bool editing_ = false;
};

class UISearchDisplayController : public std::enable_shared_from_this<UISearchDisplayController> {
 public:
  // The result list lies over the contents page's view while searching.
  static std::shared_ptr<UISearchDisplayController> initWithSearchBar(
      std::shared_ptr<UISearchBar> bar, std::shared_ptr<UIViewController> contents);
  std::shared_ptr<UISearchBar> searchBar() const { return bar_; }
  std::shared_ptr<UITableView> searchResultsTableView() const { return results_; }
  void setDelegate(std::weak_ptr<UISearchDisplayDelegate> d) { delegate_ = std::move(d); }
  void setSearchResultsDataSource(std::weak_ptr<UITableViewDataSource> d);
  void setSearchResultsDelegate(std::weak_ptr<UITableViewDelegate> d);
  bool isActive() const { return active_; }

 private:
  // Private, so initWithSearchBar is the only way to make one and each instance lives in a
  // shared_ptr, as shared_from_this in textChanged needs.
  UISearchDisplayController() = default;
  // Called only from UISearchBar: began once, then textChanged for each typed text, then ended.
  void began();
  void textChanged(const std::string& text);
  void ended();

  friend class UISearchBar;
  std::shared_ptr<UISearchBar> bar_;
  // When the page is gone, textChanged still reloads the list but has no view to add it to.
  std::weak_ptr<UIViewController> contents_;
  std::weak_ptr<UISearchDisplayDelegate> delegate_;
  // Created in initWithSearchBar and never replaced afterwards; its data source and delegate are
  // the ones set through this controller.
  std::shared_ptr<UITableView> results_;
  // True between began and ended, whether or not any text was typed.
  bool active_ = false;
};
