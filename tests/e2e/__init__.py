"""End-to-end tests of the gateway API through the COM environment and the simulated CQGCEL."""
