// The translation unit that carries the tests' precompiled header
// (qs_test_pch in tests/CMakeLists.txt); the test targets reuse the header.
