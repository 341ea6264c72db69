# (the devices come with their own sources)
