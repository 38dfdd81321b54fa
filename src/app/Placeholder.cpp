// Placeholder: the command line and adapter choice come with the foundation work.
namespace kelvix_app_placeholder {}
