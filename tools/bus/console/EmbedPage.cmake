# Writes the console's page into a C++ source as one string, so that the router carries it.
#   cmake -DPAGE=ConsolePage.html -DSOURCE=ConsolePage.cpp -P EmbedPage.cmake
file(READ "${PAGE}" content)
file(WRITE "${SOURCE}" "// Made from ConsolePage.html at build time.\n#include \"tools/bus/console/BusConsole.h\"\n\n"
  "namespace BrisvelBoard {\nnamespace Tools {\n\nconst std::string& ConsolePage() {\n"
  "    static const std::string page = R\"page(${content})page\";\n    return page;\n}\n\n"
  "}  // namespace Tools\n}  // namespace BrisvelBoard\n")
