// Placeholder: the Qt front end.
namespace kelvix_qt_placeholder {}
