# Every third-party library the project uses, found once here.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 REQUIRED)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
if(UNIX AND NOT APPLE)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
endif()
if(WIN32)
  # The Windows build's Qt (scripts/windows/deps.sh) is made without the modules nothing here
  # uses.
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
else()
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network Test)
endif()

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(velkor_asio INTERFACE)
target_include_directories(velkor_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# ASIO_DISABLE_STD_ALIGNED_ALLOC: Asio picks aligned_alloc or operator new by
# whether a standard header came before its own, so translation units that
# include Asio first disagree with the rest (an allocation freed the other way;
# AddressSanitizer reports alloc-dealloc-mismatch). One choice for everyone.
target_compile_definitions(velkor_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(velkor_asio INTERFACE Threads::Threads)
add_library(velkor::asio ALIAS velkor_asio)

if(VELKOR_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VELKOR_BENCH)
  find_package(benchmark REQUIRED)
endif()
