// Placeholder translation unit for libraries that are all objects.
