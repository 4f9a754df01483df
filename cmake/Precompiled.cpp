// The one source of OrvanoPrecompiled, the target that builds the libraries'
// precompiled header (cmake/PrecompiledHeaders.cmake). It holds no code.
