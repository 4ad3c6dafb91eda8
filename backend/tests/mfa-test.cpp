// second factor tests follow
