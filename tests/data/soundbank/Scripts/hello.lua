-- A script stored in the test soundbank.
print("hello from the test bank")
