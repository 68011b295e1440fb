console.log('k7r');
